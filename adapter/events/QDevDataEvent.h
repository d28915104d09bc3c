#ifndef QDEVDATAEVENT_H
#define QDEVDATAEVENT_H
#include "QWJEventTypes.h"

// A found device or a record-search result (events 1001, 1003, 1004): a copy
// of at most 1023 bytes; longer or null data gives no data, length 0 and no
// context.
class QWJ_EXPORT QDevDataEvent : public QEvent {
public:
    static const unsigned kLimit = 1023;

    QDevDataEvent(int type, const void* data, unsigned length, void* context);
    ~QDevDataEvent() override;
    QDevDataEvent(const QDevDataEvent&) = delete;
    QDevDataEvent& operator=(const QDevDataEvent&) = delete;

    char* data;
    unsigned length;
    void* context;
};

#endif
