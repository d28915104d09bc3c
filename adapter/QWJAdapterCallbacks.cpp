#include "QWJAdapterCallbacks.h"

#include <QCoreApplication>
#include <QDebug>

void playbackInfo(unsigned code, void* user)
{
    _WJ_PREVIEW_* record = static_cast<_WJ_PREVIEW_*>(user);
    if (!record)
        return;
    // Code 1 is the flow control of a remote playback: the play engine has
    // room again. It is never an event, whatever the receiver and context.
    if (code == 1)
        return;
    if (!record->receiver || !record->context)
        return;
    QCoreApplication::postEvent(record->receiver,
                                new QConnectEvent(QWJ_EVENT_PLAY, static_cast<int>(code), record->context));
}

ImageHandle* ImageSizeCallback(int width, int height, void* receiver)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    QRGBImageEvent* event = new QRGBImageEvent(QWJ_EVENT_IMAGE, width, height, static_cast<QObject*>(receiver));
    ImageHandle* handle = new ImageHandle;
    handle->pixels = event->picture.bits();
    handle->image = event;
    return handle;
}

void ImageEvent(void* event, unsigned value, const char*, void* buffer)
{
    QRGBImageEvent* image = static_cast<QRGBImageEvent*>(event);
    if (!image)
        return;
    image->buffer = buffer;
    image->value = static_cast<int>(value);
    image->picture = StrechImage(image->picture);
    if (image->receiver)
        QCoreApplication::postEvent(image->receiver, image);
    else
        delete image;
}

QImage StrechImage(const QImage& picture)
{
    if (picture.width() > 700 && picture.height() < 300) {
        qDebug("w=%u h=%u \n", static_cast<unsigned>(picture.width()), 576u);
        return picture.scaled(picture.width(), 576, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }
    return picture;
}
