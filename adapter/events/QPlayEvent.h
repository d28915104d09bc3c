#ifndef QPLAYEVENT_H
#define QPLAYEVENT_H
#include "QWJEventTypes.h"

// A remote-playback status of a connection (event 1016).
class QWJ_EXPORT QPlayEvent : public QEvent {
public:
    QPlayEvent(int type, int status, void* context);
    ~QPlayEvent() override;

    int status;
    void* context;
};

#endif
