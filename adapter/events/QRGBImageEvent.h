#ifndef QRGBIMAGEEVENT_H
#define QRGBIMAGEEVENT_H
#include <QImage>
#include <QObject>

#include "QWJEventTypes.h"

// A picture for a receiver (event 1009). Made either with a new 32-bit RGB
// picture for the play engine to fill, or around 24-bit RGB pixels of the
// caller without copying them.
class QWJ_EXPORT QRGBImageEvent : public QEvent {
public:
    QRGBImageEvent(int type, int width, int height, QObject* receiver);
    QRGBImageEvent(int type, int width, int height, void* data, uchar* pixels);
    ~QRGBImageEvent() override;

    QObject* receiver;
    void* buffer;
    QImage picture;
    int value;
};

#endif
