#ifndef QTALKEVENT_H
#define QTALKEVENT_H
#include "QWJEventTypes.h"

// The end of a two-way talk (event 1011).
class QWJ_EXPORT QTalkEvent : public QEvent {
public:
    QTalkEvent(int type, int code, void* context);
    ~QTalkEvent() override;

    int code;
    void* context;
};

#endif
