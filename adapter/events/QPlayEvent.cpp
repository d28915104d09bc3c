/*
 * Builds a remote-playback status event with its code and caller context.
 */
#include "QPlayEvent.h"

QPlayEvent::QPlayEvent(int type, int status_code, void* user_context)
    : QEvent(static_cast<QEvent::Type>(type)), status(status_code), context(user_context)
{
}

QPlayEvent::~QPlayEvent() = default;
