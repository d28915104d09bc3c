/*
 * Builds and interprets the bytes of a firmware upgrade, with no I/O and no state beyond a CRC
 * table built once at start-up. crc32_update and file_check_value compute a device file's check
 * value, and read_sections validates the file's section table. section_request, camera_request and
 * stream_request lay out the three request bodies, each zero-filled first so that put_name can
 * rely on a terminator. refusal_code, stream_verdict and percent_of turn device replies into
 * callback codes, and progress_records with channel_mask tracks which camera channels have
 * finished.
 */
#include "upgrade/UpgradeRules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "HttpAPI/Net/src/message/MsgHeadWrap.h"

namespace wj {
namespace upgrade {

namespace {

// One CRC-32 remainder for each byte value, so that crc32_update handles a whole byte per lookup
// instead of eight shifts.
struct crc_table {
    uint32_t v[256];
    crc_table()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            v[i] = c;
        }
    }
};
// Built during static initialisation, before any function here reads it.
const crc_table kTable;

// Copies at most kNameField - 1 (255) bytes and truncates longer names. The byte left over is zero
// only because every caller zero-fills the body first.
void put_name(uint8_t* field, const std::string& name)
{
    std::memcpy(field, name.data(), std::min(name.size(), kNameField - 1));
}

}  // namespace

// Any code outside the enum, such as 400, gives "unknown".
const char* status_name(unsigned code)
{
    switch (code) {
    case kClosed: return "WJNetMsgRemoteUpgradeClosed";
    case kOk: return "WJNetMsgRemoteUpgradeOK";
    case kReadFileFail: return "WJNetMsgRemoteUpgradeReadFileFail";
    case kInvalidFile: return "WJNetMsgRemoteUpgradeInvalidFile";
    case kPercent: return "WJNetMsgRemoteUpgradePercent";
    case kVerError: return "WJNetMsgRemoteUpgradeVerError";
    case kUpgrading: return "WJNetMsgRemoteUpgrading";
    case kVerSame: return "WJNetMsgRemoteUpgradeVerSame";
    case kLanguageError: return "WJNetMsgRemoteUpgradeLanguageError";
    case kInUserInterface: return "WJNetMsgRemoteInUserInterface";
    case kCameraPercent: return "WJNetMsgRemoteUpgradeIPCPercent";
    case kWriteFlash: return "MsgRemoteUpgradeWriteFlashInProgress";
    default: return "unknown";
    }
}

// Takes the low byte of crc XOR the data byte as the table index and shifts crc right by 8. With n
// == 0 it returns crc unchanged, so a CRC can be carried across several calls.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        crc = kTable.v[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return crc;
}

uint32_t file_check_value(const uint8_t* file, std::size_t n)
{
    if (n < 8)
        return 0;
    // Bytes 4 to 7 are left out. For n == 8 only the first four bytes count, because the second
    // call gets a length of zero.
    return crc32_update(crc32_update(0, file, 4), file + 8, n - 8);
}

bool read_sections(const uint8_t* file, std::size_t n, std::vector<section>& out)
{
    out.clear();
    if (!file || n < 8 || n < kFileHead)
        return false;
    // The entry count is the u32 at offset 12, widened to 64 bits so that multiplying it by 92
    // cannot wrap.
    const uint64_t count = wjmsg::get_u32(file + 12);
    // Example: count 2 needs n of at least 276 + 184 = 460.
    if (kFileHead + kSectionEntry * count > n)
        return false;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* e = file + kFileHead + kSectionEntry * i;
        section s;
        s.offset = wjmsg::get_u32(e + 8);
        s.length = wjmsg::get_u32(e + 12);
        s.number = wjmsg::get_u32(e + 16);
        // The sum is taken in 64 bits, so a large offset plus length cannot wrap around to a small
        // value. When this check fails, out keeps the entries read before the failing one.
        if (static_cast<uint64_t>(s.offset) + s.length > n)
            return false;
        out.push_back(s);
    }
    return true;
}

std::string file_name_of(const std::string& path)
{
    // Example: "a/b\c" gives "b\c", because a '/' is present and '\' is then ignored. A path
    // ending in a separator gives an empty name.
    std::size_t at = path.rfind('/');
    if (at == std::string::npos)
        at = path.rfind('\\');
    return at == std::string::npos ? path : path.substr(at + 1);
}

// Precondition: file holds at least kFileHead + kSectionEntry * sections bytes, which
// read_sections has checked.
std::vector<uint8_t> section_request(uint32_t session_id, const uint8_t* file, std::size_t sections,
                                     const std::string& name)
{
    // Example: 2 sections give a table of 460 bytes and a body of 4 + 460 + 256 = 720 bytes.
    const std::size_t table = kFileHead + kSectionEntry * sections;
    std::vector<uint8_t> body(4 + table + kNameField, 0);
    wjmsg::put_u32(body.data(), session_id);
    // The file's head and section entries are copied unchanged after the session id.
    std::memcpy(body.data() + 4, file, table);
    put_name(body.data() + 4 + table, name);
    return body;
}

std::vector<uint8_t> camera_request(uint32_t session_id, uint32_t file_size, uint32_t mask0, const uint32_t* masks,
                                    const std::string& name)
{
    // Layout: session id at 0, file size at 4, mask0 at 8, zeros at 12 to 15, name at 16 to 271,
    // and the eight mask words at 272 to 303.
    std::vector<uint8_t> body(kCameraBody, 0);
    wjmsg::put_u32(&body[0], session_id);
    wjmsg::put_u32(&body[4], file_size);
    wjmsg::put_u32(&body[8], mask0);
    put_name(&body[16], name);
    // masks must point to at least eight words.
    for (int k = 0; k < 8; ++k)
        wjmsg::put_u32(&body[272 + 4 * k], masks[k]);
    return body;
}

std::vector<uint8_t> stream_request(uint32_t session_id, uint32_t file_size, const std::string& name)
{
    std::vector<uint8_t> body(kStreamBody, 0);
    // The body starts with its own length, 328.
    wjmsg::put_u32(&body[0], static_cast<uint32_t>(kStreamBody));
    wjmsg::put_u32(&body[4], session_id);
    // The name runs from 40 to 295, the file size sits at 296, and bytes 300 to 327 stay zero.
    put_name(&body[40], name);
    wjmsg::put_u32(&body[296], file_size);
    return body;
}

unsigned refusal_code(uint16_t status)
{
    switch (status) {
    case 60: return kUpgrading;
    case 61: return kVerError;
    case 63: return kVerSame;
    case 64: return kLanguageError;
    case 67: return kInUserInterface;
    // Any status not listed, including 62, 65 and 66, is reported as kClosed.
    default: return kClosed;
    }
}

unsigned stream_verdict(uint32_t status, std::string& log_line)
{
    switch (status) {
    case 0: log_line = "Upgrade success\n"; return kOk;
    case 1: log_line = "Upgrade fail\n"; return kClosed;
    case 2: log_line = "Upgrade file name error\n"; return kInvalidFile;
    case 3: log_line = "Upgrade version same error\n"; return kVerSame;
    case 60: log_line = "Upgrading\n"; return kUpgrading;
    case 67: log_line = "Upgrade In User Interface\n"; return kInUserInterface;
    // Any other status is logged with its number and treated as a plain failure.
    default: {
        char text[64];
        std::snprintf(text, sizeof(text), "Upgrade file unknown error, ack:%d\n", static_cast<int>(status));
        log_line = text;
        return kClosed;
    }
    }
}

unsigned percent_of(uint64_t sent, uint64_t wanted)
{
    if (wanted == 0)
        return 0;
    // Uses integer division that rounds down, so 3 of 4 gives 75 and 1 of 3 gives 33. Sending more
    // than wanted is capped at 100.
    return static_cast<unsigned>(std::min<uint64_t>(100, sent * 100 / wanted));
}

bool channel_mask::empty() const
{
    return std::all_of(std::begin(words), std::end(words), [](uint32_t w) { return w == 0; });
}

void channel_mask::finish(uint32_t channel)
{
    // Channels 256 and above are ignored.
    if (channel >= kMaxChannels)
        return;
    // Example: channel 40 clears bit 8 of words[2] only. Channel 5 clears bit 5 of both words[0]
    // and words[1].
    const uint32_t bit = 1u << (channel % 32);
    if (channel < 32)
        words[0] &= ~bit;
    words[1 + channel / 32] &= ~bit;
}

std::vector<progress_record> progress_records(const uint8_t* body, std::size_t n)
{
    std::vector<progress_record> out;
    if (!body || n < 4)
        return out;
    // The first record's size field sets the stride for every record in the body.
    const uint32_t size = wjmsg::get_u32(body);
    if (size < kProgressRecordMin || size > n)
        return out;
    // Example: n 25 with size 10 gives records at 0 and 10. The 5 bytes left at 20 are ignored.
    for (std::size_t at = 0; at + size <= n; at += size) {
        const uint32_t own = wjmsg::get_u32(body + at);
        progress_record r;
        r.offset = at;
        // Records after the first report the first record's size, not their own.
        r.size = size;
        r.channel = wjmsg::get_u32(body + at + 4);
        r.finished = body[at + 8] != 0;
        // A record failing any check is skipped, and the loop still steps by the first record's
        // size.
        if (own < kProgressRecordMin || own > n || r.channel >= kMaxChannels)
            continue;
        out.push_back(r);
    }
    return out;
}

}  // namespace upgrade
}  // namespace wj
