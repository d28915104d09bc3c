/*
 * Builds a device-log event owning a copy of up to 0xFFFFF bytes.
 */
#include "QQueryLogEvent.h"

#include "QWJEventData.h"

QQueryLogEvent::QQueryLogEvent(int type, const void* bytes, unsigned count, void* user_context)
    : QEvent(static_cast<QEvent::Type>(type)), data(QWJCopyEventData(bytes, count, kLimit))
{
    // A refused copy also drops the context and the length.
    context = data ? user_context : nullptr;
    length = data ? count : 0;
}

QQueryLogEvent::~QQueryLogEvent() { delete[] data; }
