/*
 * Builds a P2P login event carrying only the login result value.
 */
#include "QP2PLoginEvent.h"

QP2PLoginEvent::QP2PLoginEvent(int type, int login_value) : QEvent(static_cast<QEvent::Type>(type)), value(login_value)
{
}

QP2PLoginEvent::~QP2PLoginEvent() = default;
