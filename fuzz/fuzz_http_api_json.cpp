// The JSON answers of a device's HTTP API: the record search's month and
// day answers and its refusal, the alarm poll's answer, and the snapshot's
// picture. The first input byte picks the reader; the rest is the answer's
// body. Whatever the answer, the records stay within their bounds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "exchange/DevExchangeRules.h"
#include "record/RecordSearchJson.h"
#include "service/AlarmRules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 5) {
    case 0: {
        const DateTime begin{2024, 2, 1, 0, 0, 0, 0};
        std::vector<RecordDayOutlineRsp> days;
        if (wj::record::month_answer(body, begin, days) && days.size() > 29)
            std::abort();
        break;
    }
    case 1:
    case 2: {
        std::vector<NewRecordDetailRsp> records;
        unsigned skipped = 0;
        (void)wj::record::day_answer(body, data[0] % 5 == 2, records, skipped);
        break;
    }
    case 3: {
        (void)wj::record::is_no_permission(body);
        uint32_t kind = 0;
        std::string text;
        (void)wj::alarm::read_answer(body, kind, text);
        break;
    }
    case 4: {
        std::vector<uint8_t> picture;
        if (wj::exchange::picture_of_answer(body, picture) &&
            (picture.empty() || picture.size() > wj::exchange::kMaxPicture))
            std::abort();
        break;
    }
    }
    return 0;
}
