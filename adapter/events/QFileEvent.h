#ifndef QFILEEVENT_H
#define QFILEEVENT_H
#include "QWJEventTypes.h"

// Progress of an upgrade or a download (events 1007, 1008). For status 402
// the data is one progress item of a multi-channel upgrade: the status is its
// signed byte at offset 8, the value its signed byte at 9 and the second value
// its int at 4, read only when the item's size (its u32 at 0) is at least 10.
// Otherwise the status is kept, the value is the data taken as an integer and
// the second value is -1.
class QWJ_EXPORT QFileEvent : public QEvent {
public:
    QFileEvent(int type, unsigned status, void* data, void* context, unsigned extra);
    ~QFileEvent() override;

    int status;
    int value;
    int second_value;
    void* context;
    int extra;
};

#endif
