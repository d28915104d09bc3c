/*
 * Builds a two-way-talk end event with its code and caller context.
 */
#include "QTalkEvent.h"

QTalkEvent::QTalkEvent(int type, int talk_code, void* user_context)
    : QEvent(static_cast<QEvent::Type>(type)), code(talk_code), context(user_context)
{
}

QTalkEvent::~QTalkEvent() = default;
