/*
 * Builds the search request's number and dated body, cuts an IPv4 range into per-task address
 * lists, and keeps found devices unique by identity text up to a cap. It also copies fields
 * between the 116-byte older and 744-byte extended settings blocks by fixed offsets. The
 * static_asserts pin the sizes and offsets those copies depend on, so a layout change stops the
 * build instead of shifting bytes. All functions work on their arguments alone, without sockets or
 * shared state.
 */
#include "search/DevSearchRules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "HttpAPI/Net/src/message/MsgHeadWrap.h"

static_assert(sizeof(SearchDevRsp) == 452, "a found device keeps its size");
static_assert(sizeof(_NewNetMDevInfoReq_) == 116, "the older settings block keeps its size");
static_assert(sizeof(_NewNetMDevInfoReqEx_) == 744, "the extended settings block keeps its size");
static_assert(offsetof(_NewNetMDevInfoReq_, address) == 40 && offsetof(_NewNetMDevInfoReq_, value56) == 56 &&
                  offsetof(_NewNetMDevInfoReq_, value64) == 64 && offsetof(_NewNetMDevInfoReq_, bytes68) == 68 &&
                  offsetof(_NewNetMDevInfoReq_, value72) == 72 && offsetof(_NewNetMDevInfoReq_, block80) == 80 &&
                  offsetof(_NewNetMDevInfoReq_, value112) == 112,
              "the older settings block keeps its layout");
static_assert(offsetof(_NewNetMDevInfoReqEx_, address) == 144 && offsetof(_NewNetMDevInfoReqEx_, value160) == 160 &&
                  offsetof(_NewNetMDevInfoReqEx_, block168) == 168 && offsetof(_NewNetMDevInfoReqEx_, value200) == 200 &&
                  offsetof(_NewNetMDevInfoReqEx_, value208) == 208 && offsetof(_NewNetMDevInfoReqEx_, value216) == 216 &&
                  offsetof(_NewNetMDevInfoReqEx_, value220) == 220 && offsetof(_NewNetMDevInfoReqEx_, bytes224) == 224 &&
                  offsetof(_NewNetMDevInfoReqEx_, unicast) == 227,
              "the extended settings block keeps its layout");

namespace wj {
namespace dev_search {

namespace {

// Pairs of (offset in the extended block, offset in the older block, size)
// of the fields that both blocks carry beyond the texts.
struct field_map {
    std::size_t ex;
    std::size_t old;
    std::size_t size;
};
// Both conversions walk this one table in opposite directions. A field carried by both blocks
// needs a single entry here, checked against the offsets asserted above.
constexpr field_map kFields[] = {
    {144, 40, 4}, {148, 44, 12}, {160, 56, 4}, {164, 60, 4}, {168, 80, 16}, {184, 96, 8},
    {192, 104, 8}, {200, 112, 4}, {208, 72, 8}, {216, 64, 2}, {220, 66, 2}, {224, 68, 3},
};

// The address is returned in host order, so a + i in split_range counts through consecutive
// addresses. A null text is rejected.
bool parse_v4(const char* text, uint32_t& out)
{
    in_addr a{};
    if (!text || inet_pton(AF_INET, text, &a) != 1)
        return false;
    out = ntohl(a.s_addr);
    return true;
}

std::string v4_text(uint32_t host_order)
{
    in_addr a{};
    a.s_addr = htonl(host_order);
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &a, text, sizeof(text));
    return text;
}

}  // namespace

uint16_t search_request_number(signed char kind)
{
    switch (kind) {
    case -1:
        return 631;
    case 1:
        return 618;
    case 3:
        return 620;
    case 4:
        return 623;
    case 6:
        return 625;
    case 7:
        return 628;
    case 8:
        return 630;
    case 11:
        return 636;
    default:
        // Any kind not listed above gets 11.
        return 11;
    }
}

std::vector<uint8_t> search_body(std::time_t now)
{
    std::vector<uint8_t> body(kSearchBodyLength, 0);
    // The time zone in whole hours: the local hour of the time 0.
    std::time_t zero = 0;
    std::tm z{};
    localtime_r(&zero, &z);
    int zone = z.tm_hour;
    if (zone > 12)
        zone -= 24;
    // A negative zone is stored in two's complement. For example, -5 becomes 0xFFFFFFFB.
    wjmsg::put_u32(&body[228], static_cast<uint32_t>(zone));
    std::tm t{};
    localtime_r(&now, &t);
    wjmsg::put_u16(&body[232], static_cast<uint16_t>(t.tm_year + 1900));
    body[234] = static_cast<uint8_t>(t.tm_mon + 1);
    body[235] = static_cast<uint8_t>(t.tm_mday);
    body[236] = static_cast<uint8_t>(t.tm_hour);
    body[237] = static_cast<uint8_t>(t.tm_min);
    body[238] = static_cast<uint8_t>(t.tm_sec);
    return body;
}

std::vector<std::vector<std::string>> split_range(const char* first, const char* last)
{
    std::vector<std::vector<std::string>> tasks;
    uint32_t a = 0, b = 0;
    // An unreadable address, or a last address below the first, gives no tasks, so no search task
    // is queued.
    if (!parse_v4(first, a) || !parse_v4(last, b) || b < a)
        return tasks;
    const uint64_t count = std::min<uint64_t>(uint64_t{b} - a + 1, kMaxRangeAddresses);
    for (uint64_t i = 0; i < count; ++i) {
        if (i % kAddressesPerTask == 0)
            tasks.emplace_back();
        tasks.back().push_back(v4_text(static_cast<uint32_t>(a + i)));
    }
    return tasks;
}

bool skipped_address(const std::string& address)
{
    uint32_t a = 0;
    // An unreadable address counts as skipped, so it is never asked.
    if (!parse_v4(address.c_str(), a))
        return true;
    const uint32_t last = a & 0xffu;
    return last == 0 || last == 1 || last == 255;
}

SearchDevRsp device_from_reply(const uint8_t* body, std::size_t length)
{
    SearchDevRsp d{};
    // The record starts zeroed. A short reply leaves the rest zero, and a null body gives an
    // all-zero record.
    if (body)
        std::memcpy(d.body, body, std::min(length, sizeof(d.body)));
    return d;
}

std::string device_identity(const SearchDevRsp& device)
{
    constexpr std::size_t room = sizeof(SearchDevRsp::body) - kIdentityOffset;
    const char* p = reinterpret_cast<const char*>(device.body + kIdentityOffset);
    // strnlen is bounded by the record's end, so an identity without a terminator is cut there.
    return std::string(p, strnlen(p, room));
}

void remove_duplicates(std::vector<SearchDevRsp>& devices)
{
    // The cap equals the input size, so records are dropped only as duplicates.
    found_devices kept(devices.size());
    for (const SearchDevRsp& d : devices)
        kept.add(d);
    devices = kept.records();
}

bool found_devices::add(const SearchDevRsp& device)
{
    // The cap is checked first, so a full list rejects a device without recording its identity.
    if (m_records.size() >= m_cap)
        return false;
    if (!m_identities.insert(device_identity(device)).second)
        return false;
    m_records.push_back(device);
    return true;
}

void found_devices::add_all(const found_devices& other)
{
    for (const SearchDevRsp& d : other.m_records)
        if (!add(d) && m_records.size() >= m_cap)
            return;
}

_NewNetMDevInfoReqEx_ extended_from_old(const _NewNetMDevInfoReq_& old)
{
    _NewNetMDevInfoReqEx_ ex{};
    const auto* o = reinterpret_cast<const uint8_t*>(&old);
    auto* e = reinterpret_cast<uint8_t*>(&ex);
    // The older block's bytes 26 to 89 also land at offset 80. old_from_extended takes bytes 26 to
    // 39 back from there, so they survive a round trip.
    std::memcpy(e, o, 80);
    std::memcpy(e + 80, o + 26, 64);
    for (const field_map& f : kFields)
        std::memcpy(e + f.ex, o + f.old, f.size);
    return ex;
}

_NewNetMDevInfoReq_ old_from_extended(const _NewNetMDevInfoReqEx_& ex)
{
    _NewNetMDevInfoReq_ old{};
    const auto* e = reinterpret_cast<const uint8_t*>(&ex);
    auto* o = reinterpret_cast<uint8_t*>(&old);
    std::memcpy(o, e, 16);
    std::memcpy(o + 16, e + 16, 10);
    std::memcpy(o + 26, e + 80, 14);
    for (const field_map& f : kFields)
        std::memcpy(o + f.old, e + f.ex, f.size);
    return old;
}

bool needs_old_form(const _NewNetMDevInfoReqEx_& ex)
{
    // True when either text is short: text1 of at most 9 characters or text2 of at most 13.
    return strnlen(ex.text1, sizeof(ex.text1)) <= 9 || strnlen(ex.text2, sizeof(ex.text2)) <= 13;
}

bool confirms_identity(const char identity[16], const uint8_t* body, std::size_t length)
{
    // Up to 16 characters are compared, with no terminator needed. A reply body shorter than the
    // identity does not confirm.
    const std::size_t n = strnlen(identity, 16);
    return length >= n && std::memcmp(body, identity, n) == 0;
}

}  // namespace dev_search
}  // namespace wj
