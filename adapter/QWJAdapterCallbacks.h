#ifndef QWJADAPTERCALLBACKS_H
#define QWJADAPTERCALLBACKS_H
// Callbacks that turn what the libraries report on their threads into Qt
// events for the caller's receiver.
#include "QWJAdapter.h"

// The play engine's messages of a play: every code but 1 (more network data
// wanted) becomes event 1005 {code, context} for the record's receiver.
void playbackInfo(unsigned code, void* record);

// Picture delivery: a new event with a picture for the play engine to fill,
// then the filled event posted to its receiver.
ImageHandle* ImageSizeCallback(int width, int height, void* receiver);
void ImageEvent(void* event, unsigned value, const char* data, void* buffer);

// A picture wider than 700 and lower than 300 pixels is scaled to its width
// by 576 pixels.
QImage StrechImage(const QImage& picture);

#endif
