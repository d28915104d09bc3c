#ifndef QIDLOGINEVENT_H
#define QIDLOGINEVENT_H
#include <cstdint>

#include "QWJEventTypes.h"

// The answer of a device-ID lookup (event 1013): the address (at most 31
// bytes, always NUL-terminated) and the media and HTTP ports.
class QWJ_EXPORT QIDLoginEvent : public QEvent {
public:
    QIDLoginEvent(int type, const char* address, uint16_t media_port, uint16_t http_port);
    ~QIDLoginEvent() override;

    char address[32];
    uint16_t media_port;
    uint16_t http_port;
};

#endif
