/*
 * Builds a status event that carries its code and the caller's context unchanged.
 */
#include "QConnectEvent.h"

QConnectEvent::QConnectEvent(int type, int status_code, void* user_context)
    : QEvent(static_cast<QEvent::Type>(type)), status(status_code), context(user_context)
{
}

QConnectEvent::~QConnectEvent() = default;
