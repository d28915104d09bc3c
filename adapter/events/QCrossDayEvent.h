#ifndef QCROSSDAYEVENT_H
#define QCROSSDAYEVENT_H
#include "QWJEventTypes.h"

// A preview's local recording crossed midnight (event 1012); the context is
// the preview's record.
class QWJ_EXPORT QCrossDayEvent : public QEvent {
public:
    QCrossDayEvent(int type, int code, void* context);
    ~QCrossDayEvent() override;

    int code;
    void* context;
};

#endif
