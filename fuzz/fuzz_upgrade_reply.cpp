// The replies of a firmware upgrade: the cameras' progress messages (their
// records taken into the channel mask), the device's statuses and verdicts,
// and the section table of the file about to be sent. The first input byte
// picks the reader; the rest is the reply's body (or the file), in an
// allocation of its own so that a read past it shows. Every record handed
// out lies inside the body and names a channel the mask holds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "upgrade/UpgradeRules.h"

using namespace wj::upgrade;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::vector<uint8_t> body(data + 1, data + size);
    const uint8_t* b = body.empty() ? nullptr : body.data();
    const std::size_t n = body.size();
    switch (data[0] % 3) {
    case 0: {
        channel_mask mask;
        for (uint32_t& w : mask.words)
            w = 0xFFFFFFFFu;
        for (const progress_record& r : progress_records(b, n)) {
            if (r.size < kProgressRecordMin || r.offset > n || r.size > n - r.offset || r.channel >= kMaxChannels)
                std::abort();
            wjfuzz::Touch(b + r.offset, r.size);
            if (r.finished)
                mask.finish(r.channel);
        }
        (void)mask.empty();
        break;
    }
    case 1: {
        uint32_t status = 0;
        if (n)
            std::memcpy(&status, b, std::min<std::size_t>(n, 4));
        std::string line;
        (void)stream_verdict(status, line);
        (void)status_name(refusal_code(static_cast<uint16_t>(status)));
        if (n >= 8) {
            uint32_t wanted = 0;
            std::memcpy(&wanted, b + 4, 4);
            if (percent_of(status, wanted) > 100)
                std::abort();
        }
        break;
    }
    case 2: {
        std::vector<section> sections;
        if (!read_sections(b, n, sections))
            break;
        for (const section& s : sections) {
            if (s.offset > n || s.length > n - s.offset)
                std::abort();
            wjfuzz::Touch(b + s.offset, s.length);
        }
        if (n >= 8)
            (void)file_check_value(b, n);
        break;
    }
    }
    return 0;
}
