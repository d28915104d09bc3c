#include "QFileEvent.h"

#include <cstdint>
#include <cstring>

QFileEvent::QFileEvent(int type, unsigned status_code, void* data, void* user_context, unsigned extra_value)
    : QEvent(static_cast<QEvent::Type>(type)), context(user_context), extra(static_cast<int>(extra_value))
{
    if (status_code == 402 && data) {
        const unsigned char* item = static_cast<const unsigned char*>(data);
        status = static_cast<signed char>(item[8]);
        value = static_cast<signed char>(item[9]);
        std::memcpy(&second_value, item + 4, sizeof(second_value));
        return;
    }
    // A 402 without its item is carried like any other status.
    status = static_cast<int>(status_code);
    value = static_cast<int>(reinterpret_cast<intptr_t>(data));
    second_value = -1;
}

QFileEvent::~QFileEvent() = default;
