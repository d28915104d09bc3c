/*
 * Builds a device-ID answer with a fixed-size copy of the address.
 */
#include "QIDLoginEvent.h"

#include <cstring>

QIDLoginEvent::QIDLoginEvent(int type, const char* text, uint16_t media, uint16_t http)
    : QEvent(static_cast<QEvent::Type>(type)), media_port(media), http_port(http)
{
    // Zeroing first keeps the address NUL-terminated even when strncpy cuts it short.
    std::memset(address, 0, sizeof(address));
    if (text)
        std::strncpy(address, text, sizeof(address) - 1);
}

QIDLoginEvent::~QIDLoginEvent() = default;
