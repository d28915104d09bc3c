#ifndef QP2PLOGINEVENT_H
#define QP2PLOGINEVENT_H
#include "QWJEventTypes.h"

// The result of a P2P login (event 1014).
class QWJ_EXPORT QP2PLoginEvent : public QEvent {
public:
    QP2PLoginEvent(int type, int value);
    ~QP2PLoginEvent() override;

    int value;
};

#endif
