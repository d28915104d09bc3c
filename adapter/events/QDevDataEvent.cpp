/*
 * Builds a device-data event that owns a copy of at most 1023 bytes.
 */
#include "QDevDataEvent.h"

#include "QWJEventData.h"

QDevDataEvent::QDevDataEvent(int type, const void* bytes, unsigned count, void* user_context)
    : QEvent(static_cast<QEvent::Type>(type)), data(QWJCopyEventData(bytes, count, kLimit))
{
    // A refused copy leaves the length and context empty.
    length = data ? count : 0;
    context = data ? user_context : nullptr;
}

QDevDataEvent::~QDevDataEvent() { delete[] data; }
