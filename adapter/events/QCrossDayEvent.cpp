/*
 * Builds a cross-day event holding its code and the preview's record.
 */
#include "QCrossDayEvent.h"

QCrossDayEvent::QCrossDayEvent(int type, int day_code, void* user_context)
    : QEvent(static_cast<QEvent::Type>(type)), code(day_code), context(user_context)
{
}

QCrossDayEvent::~QCrossDayEvent() = default;
