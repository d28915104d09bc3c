/*
 * Builds the fixed-layout request bodies for the capture, log-query, import and export exchanges
 * from a session id and the caller's values. It also pulls the picture out of a JSON snapshot
 * answer. Each builder returns a new zero-filled vector. picture_of_answer parses the answer and
 * decodes its Base64 text with base64_decode_lenient.
 */
#include "exchange/DevExchangeRules.h"

#include <cstring>

#include <json/value.h>
#include <json/writer.h>

#include "HttpAPI/Net/src/io/json_text.h"
#include "HttpAPI/Net/src/message/MsgHeadWrap.h"

namespace wj {
namespace exchange {

using wjmsg::get_u32;
using wjmsg::put_u32;

std::vector<uint8_t> capture_body(uint32_t session_id, uint32_t channel, uint64_t value)
{
    // Layout: the body's own length (20), session id, channel, then the 64-bit value with its low
    // word at 12 and its high word at 16.
    std::vector<uint8_t> b(20, 0);
    put_u32(&b[0], 20);
    put_u32(&b[4], session_id);
    put_u32(&b[8], channel);
    put_u32(&b[12], static_cast<uint32_t>(value));
    put_u32(&b[16], static_cast<uint32_t>(value >> 32));
    return b;
}

std::vector<uint8_t> query_log_body(uint32_t session_id, const uint8_t* query)
{
    // Bytes 4 to 7 and 28 to 31 stay zero; query must point at 20 readable bytes.
    std::vector<uint8_t> b(32, 0);
    put_u32(&b[0], session_id);
    std::memcpy(&b[8], query, 20);
    return b;
}

std::vector<uint8_t> import_export_body(uint32_t session_id)
{
    std::vector<uint8_t> b(8, 0);
    put_u32(&b[0], session_id);
    return b;
}

std::vector<uint8_t> import_data(const uint8_t* block, std::size_t max_data)
{
    // The data length is the block's second word, and the block must hold kImportHead plus that
    // many bytes. For example, a length of 100 gives a 140-byte message whose first word becomes
    // 140.
    const uint32_t length = get_u32(block + 4);
    if (length > max_data)
        return {};
    std::vector<uint8_t> b(block, block + kImportHead + length);
    put_u32(&b[0], static_cast<uint32_t>(kImportHead + length));
    return b;
}

std::vector<uint8_t> base64_decode_lenient(const std::string& text)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t bits = 0;
    int count = 0;  // characters in the group
    for (char c : text) {
        const int v = value(c);
        if (v < 0)
            break;  // "=" or a character outside the alphabet ends the data
        bits = (bits << 6) | static_cast<uint32_t>(v);
        // Each group of 4 characters gives 3 bytes; clearing bits after every group keeps it
        // within 24 bits.
        if (++count == 4) {
            out.push_back(static_cast<uint8_t>(bits >> 16));
            out.push_back(static_cast<uint8_t>(bits >> 8));
            out.push_back(static_cast<uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    // A single leftover character carries only 6 bits and gives no byte. For "TWE", bits is 79236:
    // shifting right by 10 gives 77, and shifting by 2 then keeping the low 8 bits gives 97.
    if (count == 2) {
        out.push_back(static_cast<uint8_t>(bits >> 4));
    } else if (count == 3) {
        out.push_back(static_cast<uint8_t>(bits >> 10));
        out.push_back(static_cast<uint8_t>(bits >> 2));
    }
    return out;
}

std::string http_capture_body(uint32_t channel)
{
    Json::Value v(Json::objectValue);
    v["version"] = "1.0";
    // The name counts from 1, so channel 0 becomes "CH1"; widening stops 4294967295 from wrapping
    // round to "CH0".
    v["data"]["channel"] = "CH" + std::to_string(static_cast<uint64_t>(channel) + 1);
    return Json::writeString(Json::StreamWriterBuilder(), v);
}

bool picture_of_answer(const std::string& answer, std::vector<uint8_t>& picture)
{
    Json::Value v;
    if (answer.empty() || !json_parse(answer, v))
        return false;
    const std::string text = json_text(json_member(json_member(v, "data"), "img_data"));
    if (text.empty())
        return false;
    picture = base64_decode_lenient(text);
    // picture is overwritten even when its size then fails this check.
    return !picture.empty() && picture.size() <= kMaxPicture;
}

}  // namespace exchange
}  // namespace wj
