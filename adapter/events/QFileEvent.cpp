#include "QFileEvent.h"

#include <cstdint>
#include <cstring>

QFileEvent::QFileEvent(int type, unsigned status_code, void* data, void* user_context, unsigned extra_value)
    : QEvent(static_cast<QEvent::Type>(type)), context(user_context), extra(static_cast<int>(extra_value))
{
    // The item's own size (its first u32) must hold the byte at offset 9.
    uint32_t item_size = 0;
    if (status_code == 402 && data)
        std::memcpy(&item_size, data, sizeof(item_size));
    if (item_size >= 10) {
        const unsigned char* item = static_cast<const unsigned char*>(data);
        status = static_cast<signed char>(item[8]);
        value = static_cast<signed char>(item[9]);
        std::memcpy(&second_value, item + 4, sizeof(second_value));
        return;
    }
    // A 402 without its item, or with one too short, is carried like any
    // other status.
    status = static_cast<int>(status_code);
    value = static_cast<int>(reinterpret_cast<intptr_t>(data));
    second_value = -1;
}

QFileEvent::~QFileEvent() = default;
