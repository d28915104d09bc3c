/*
 * Builds a picture event around either a new 32-bit image or caller-owned pixels.
 */
#include "QRGBImageEvent.h"

QRGBImageEvent::QRGBImageEvent(int type, int width, int height, QObject* target)
    : QEvent(static_cast<QEvent::Type>(type)),
      receiver(target),
      buffer(nullptr),
      picture(width, height, QImage::Format_RGB32),
      value(0)
{
}

// Rows are width * 3 bytes with no padding; the pixels are borrowed, so they must outlive the
// event.
QRGBImageEvent::QRGBImageEvent(int type, int width, int height, void* data, uchar* pixels)
    : QEvent(static_cast<QEvent::Type>(type)),
      receiver(nullptr),
      buffer(data),
      picture(pixels, width, height, width * 3, QImage::Format_RGB888),
      value(0)
{
}

QRGBImageEvent::~QRGBImageEvent() = default;
