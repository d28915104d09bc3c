#ifndef QQUERYLOGEVENT_H
#define QQUERYLOGEVENT_H
#include "QWJEventTypes.h"

// A device log (event 1017): a copy of at most 0xFFFFF bytes, else nothing.
class QWJ_EXPORT QQueryLogEvent : public QEvent {
public:
    static const unsigned kLimit = 0xFFFFF;

    QQueryLogEvent(int type, const void* data, unsigned length, void* context);
    ~QQueryLogEvent() override;
    QQueryLogEvent(const QQueryLogEvent&) = delete;
    QQueryLogEvent& operator=(const QQueryLogEvent&) = delete;

    void* context;
    char* data;
    unsigned length;
};

#endif
