// The decoders of the replies to the binary connection's requests. The
// first input byte picks the decoder, the next four give the caller's
// sizes; the rest is the reply body a device sent. Every record handed out
// must have exactly the size the caller asked for.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "HttpAPI/Net/src/message/media_reply.h"

using namespace WJNetNS;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const uint8_t pick = data[0] % 6;
    const uint32_t param_size = static_cast<uint32_t>(data[1] | (data[2] << 8));
    const uint32_t element_size = static_cast<uint32_t>(data[3] | (data[4] << 8));
    // The body in an allocation of its own, so that a read past it shows.
    const std::vector<uint8_t> body(data + 5, data + size);
    const uint8_t* b = body.empty() ? nullptr : body.data();
    const std::size_t n = body.size();
    switch (pick) {
    case 0:
    case 1:
    case 2: {
        static const std::size_t sizes[3] = {12, 28, 48};
        const std::size_t R = sizes[pick];
        bool ended = false;
        split_records(b, n, R, [&](const void* r) {
            if (ended)
                __builtin_trap();
            if (!r) {
                ended = true;
                return;
            }
            wjfuzz::Touch(r, R);
            uint32_t word;
            std::memcpy(&word, r, 4);
            if (word != R)
                __builtin_trap();
        });
        if (!ended)
            __builtin_trap();
        break;
    }
    case 3:
        normalised_array(b, n, 28, [&](const void* p, unsigned count) {
            if (p && (count == 0 || count > n))
                __builtin_trap();
            wjfuzz::Touch(p, static_cast<std::size_t>(count) * 28);
        });
        break;
    case 4:
        parse_param_reply(b, n, param_size, element_size, (data[0] & 0x80) != 0,
                          [&](const void* p, uint32_t s) { wjfuzz::Touch(p, s); },
                          [&](const void* p) { wjfuzz::Touch(p, element_size); });
        break;
    case 5: {
        std::vector<uint8_t> joined;
        if (join_remote_test_chunks(b, n, joined) && joined.size() > n)
            __builtin_trap();
        std::vector<uint8_t> dest(param_size + 4 + 64, 0);
        std::memcpy(dest.data() + param_size, &element_size, 4);
        const bool with_dest = (data[0] & 0x80) != 0;
        parse_temporary_reply(b, n, with_dest ? dest.data() : nullptr, dest.size(), param_size, element_size,
                              [&](const void* p) { wjfuzz::Touch(p, param_size); },
                              [&](const void* p) { wjfuzz::Touch(p, element_size); });
        break;
    }
    }
    return 0;
}
