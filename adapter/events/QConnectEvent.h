#ifndef QCONNECTEVENT_H
#define QCONNECTEVENT_H
#include "QWJEventTypes.h"

// A status or play-message code and the context the caller gave
// (events 1000, 1002 and 1005).
class QWJ_EXPORT QConnectEvent : public QEvent {
public:
    QConnectEvent(int type, int status, void* context);
    ~QConnectEvent() override;

    int status;
    void* context;
};

#endif
