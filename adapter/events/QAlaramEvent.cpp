/*
 * Builds an alarm event that owns a bounded copy of its report.
 */
#include "QAlaramEvent.h"

#include "QWJEventData.h"

QAlaramEvent::QAlaramEvent(int type, uint16_t kind, const void* bytes, unsigned count, void* user_context)
    : QEvent(static_cast<QEvent::Type>(type)), data(QWJCopyEventData(bytes, count, kLimit))
{
    // Without a copy, the kind, context and length are cleared too.
    alarm_type = data ? kind : 0;
    context = data ? user_context : nullptr;
    length = data ? count : 0;
}

QAlaramEvent::~QAlaramEvent() { delete[] data; }
