/*
 * Builds the JSON request bodies of the HTTP record searches and turns their answers into the
 * records of the binary search. On the request side, month_channels picks channel names from a
 * 256-bit mask, then month_body or day_body writes a one-line {"version":"1.0","data":{...}}
 * object with jsoncpp. On the answer side, month_answer and day_answer parse the body with the wj
 * JSON helpers, check each member's kind, and cut or skip values that do not fit. parse_date_time
 * reads back the same date and time texts the bodies write. No function keeps state between calls.
 */
#include "record/RecordSearchJson.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <json/value.h>
#include <json/writer.h>

#include "HttpAPI/Net/src/io/json_text.h"

namespace wj::record {

namespace {

// snprintf truncates instead of writing past the 40-byte buffer. As a worked case, time_text with
// hour 9, minute 5 and second 0 gives "09:05:00".
std::string two_three(const char* format, int a, int b, int c)
{
    char text[40];
    std::snprintf(text, sizeof(text), format, a, b, c);
    return text;
}

// The month comes first, the same order that parse_date_time expects when it reads a date back
// from an answer.
std::string date_text(const DateTime& t) { return two_three("%02d/%02d/%04d", t.month, t.day, t.year); }
std::string time_text(const DateTime& t) { return two_three("%02d:%02d:%02d", t.hour, t.minute, t.second); }

std::string write(const Json::Value& v)
{
    Json::StreamWriterBuilder builder;
    // An empty indentation makes the writer put the whole body on one line.
    builder["indentation"] = "";
    return Json::writeString(builder, v);
}

// Three numbers separated by sep, each within [0, max].
bool three_numbers(const std::string& text, char sep, const unsigned (&max)[3], unsigned (&out)[3])
{
    if (text.empty())
        return false;
    // The scanf format is built at run time as "%u<sep>%u<sep>%u%n", so one function serves both
    // '/' and ':'. The %n stores how many characters were consumed.
    const char format[] = {'%', 'u', sep, '%', 'u', sep, '%', 'u', '%', 'n', 0};
    int used = 0;
    // %n is not counted in scanf's return value, so three conversions still return 3. Comparing
    // used with the text length rejects trailing characters: "12:30:00x" reads three numbers, but
    // used is 8 against a size of 9.
    if (std::sscanf(text.c_str(), format, &out[0], &out[1], &out[2], &used) != 3 ||
        static_cast<std::size_t>(used) != text.size())
        return false;
    // Only upper bounds are checked, so a field of 0 passes.
    for (int i = 0; i < 3; ++i)
        if (out[i] > max[i])
            return false;
    return true;
}

unsigned unsigned_of(const Json::Value& v)
{
    // Negative values become 0, and larger values keep only their low 32 bits. For example,
    // 0x100000005 gives 5.
    const long long n = wj::json_int(v, 0);
    return n < 0 ? 0u : static_cast<unsigned>(n & 0xffffffffLL);
}

// {"version":"1.0","data":{}}.
Json::Value request_root()
{
    Json::Value root(Json::objectValue);
    root["version"] = "1.0";
    root["data"] = Json::Value(Json::objectValue);
    return root;
}

}  // namespace

const char* stream_name(unsigned stream_type)
{
    // A null result makes month_body and day_body return false before they build anything.
    return stream_type == 0 ? "Mainstream" : stream_type == 1 ? "Substream" : nullptr;
}

unsigned days_in_month(unsigned year, unsigned month)
{
    // February holds its non-leap length here; the leap case is handled below.
    static const unsigned days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A month outside 1 to 12 falls back to 31, the longest month, so month_answer's clamp still
    // lets a full month through.
    if (month < 1 || month > 12)
        return 31;
    // Gregorian rule: a year divisible by 100 is leap only if it is also divisible by 400.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

bool month_channels(const unsigned (&mask)[8], const std::vector<std::string>& names, std::vector<std::string>& out)
{
    // On a false return, out still holds the names gathered before the channel that had no name.
    out.clear();
    bool all = true;
    // When all eight words are all-ones, the result is a single empty name instead of 256 separate
    // names.
    for (unsigned word : mask)
        all = all && word == 0xFFFFFFFFu;
    if (all) {
        out.emplace_back();
        return true;
    }
    // Channel ch is bit ch % 32 of word ch / 32; for example, channel 37 is bit 5 of mask[1].
    for (unsigned ch = 0; ch < 256; ++ch) {
        if (!(mask[ch / 32] & (1u << (ch % 32))))
            continue;
        // A set bit past the end of the device's name list, or one with an empty name, fails the
        // whole list instead of being dropped.
        if (ch >= names.size() || names[ch].empty())
            return false;
        out.push_back(names[ch]);
    }
    return true;
}

bool month_body(const std::vector<std::string>& channels, const DateTime& begin, unsigned stream_type,
                std::string& out)
{
    const char* stream = stream_name(stream_type);
    if (!stream)
        return false;
    Json::Value root = request_root();
    Json::Value& data = root["data"];
    // The list is set to an array explicitly, so an empty channels vector still writes
    // "channel":[] and not null.
    Json::Value& list = data["channel"];
    list = Json::Value(Json::arrayValue);
    for (const std::string& name : channels)
        list.append(name);
    // Only the date of begin is sent. month_answer later dates every returned day with begin's
    // year and month.
    data["start_date"] = date_text(begin);
    // The month body names this key "stream_type"; the day body puts the same text under
    // "stream_mode".
    data["stream_type"] = stream;
    data["search_type"] = "Record";
    out = write(root);
    return true;
}

bool day_body(const std::string& channel, const WJNetQueryRecordFileByDayParam& block, std::string& out)
{
    const char* stream = stream_name(block.stream_type);
    if (!stream)
        return false;
    Json::Value root = request_root();
    Json::Value& data = root["data"];
    data["channel"] = Json::Value(Json::arrayValue);
    data["channel"].append(channel);
    data["start_date"] = date_text(block.begin);
    data["end_date"] = date_text(block.end);
    data["start_time"] = time_text(block.begin);
    data["end_time"] = time_text(block.end);
    data["record_type"] = block.record_type;
    data["stream_mode"] = stream;
    // "smart_region" is written only when smart_search is set, and then it holds every element of
    // block.smart_region.
    if (block.smart_search) {
        Json::Value& region = data["smart_region"];
        region = Json::Value(Json::arrayValue);
        for (unsigned v : block.smart_region)
            region.append(v);
    }
    out = write(root);
    return true;
}

bool parse_date_time(const std::string& date, const std::string& time, DateTime& out)
{
    unsigned d[3], t[3];
    // The date limits are 12, 31 and 65535. Each time field is limited only to 255, the width of
    // the byte it is stored in.
    if (!three_numbers(date, '/', {12, 31, 65535}, d) || !three_numbers(time, ':', {255, 255, 255}, t))
        return false;
    // Both texts are parsed before out is touched, so out is unchanged on false. The memset zeroes
    // any DateTime fields not set below.
    std::memset(&out, 0, sizeof(out));
    out.month = static_cast<unsigned char>(d[0]);
    out.day = static_cast<unsigned char>(d[1]);
    out.year = static_cast<unsigned short>(d[2]);
    out.hour = static_cast<unsigned char>(t[0]);
    out.minute = static_cast<unsigned char>(t[1]);
    out.second = static_cast<unsigned char>(t[2]);
    return true;
}

bool month_answer(const std::string& body, const DateTime& begin, std::vector<RecordDayOutlineRsp>& days)
{
    days.clear();
    Json::Value root;
    if (!wj::json_parse(body, root))
        return false;
    const Json::Value& data = wj::json_member(root, "data");
    const Json::Value& has = wj::json_member(data, "is_has_rec");
    const Json::Value& types = wj::json_member(data, "record_type");
    // A non-array or empty "is_has_rec", or a length mismatch with "record_type", fails the whole
    // answer.
    if (!has.isArray() || !types.isArray() || has.empty() || has.size() != types.size())
        return false;
    // Extra entries are ignored: a 31-element answer for a non-leap February yields at most 28
    // days.
    const unsigned n = std::min<unsigned>(has.size(), days_in_month(begin.year, begin.month));
    for (unsigned j = 0; j < n; ++j) {
        const Json::Value& h = has[j];
        // A flag may be a JSON bool or a number, where any non-zero value means recorded; any
        // other kind goes through json_int with default 0.
        const bool recorded = h.isBool() ? h.asBool() : wj::json_int(h, 0) != 0;
        if (!recorded)
            continue;
        RecordDayOutlineRsp day;
        std::memset(&day, 0, sizeof(day));
        day.struct_size = sizeof(day);
        day.year = begin.year;
        day.month = begin.month;
        // j counts from zero, so day numbers start at 1.
        day.day = static_cast<unsigned char>(j + 1);
        // Only the low byte of the type is kept; for example, 0x105 becomes 5.
        day.record_type = static_cast<unsigned char>(unsigned_of(types[j]) & 0xff);
        days.push_back(day);
    }
    return true;
}

bool day_answer(const std::string& body, bool new_form, std::vector<NewRecordDetailRsp>& records, unsigned& skipped)
{
    records.clear();
    skipped = 0;
    Json::Value root;
    if (!wj::json_parse(body, root))
        return false;
    const Json::Value& outer = wj::json_member(wj::json_member(root, "data"), "record");
    if (!outer.isArray())
        return false;
    const Json::Value* answer = nullptr;
    // Only the first non-empty inner array is used. An outer array that holds only empty arrays is
    // a failure, not an empty result.
    for (const Json::Value& inner : outer)
        if (inner.isArray() && !inner.empty()) {
            answer = &inner;
            break;
        }
    if (!answer)
        return false;
    for (const Json::Value& e : *answer) {
        NewRecordDetailRsp r;
        std::memset(&r, 0, sizeof(r));
        // Both the begin and end pairs must parse; otherwise the element is counted in skipped and
        // left out, while the rest are still returned.
        if (!parse_date_time(wj::json_text(wj::json_member(e, "start_date")),
                             wj::json_text(wj::json_member(e, "start_time")), r.begin) ||
            !parse_date_time(wj::json_text(wj::json_member(e, "end_date")),
                             wj::json_text(wj::json_member(e, "end_time")), r.end)) {
            ++skipped;
            continue;
        }
        // The vector always holds NewRecordDetailRsp, but struct_size reports the form that was
        // asked for. search_day copies only that many bytes of each record.
        r.struct_size = new_form ? sizeof(NewRecordDetailRsp) : sizeof(RecordDetailRsp);
        r.record_type = unsigned_of(wj::json_member(e, "record_type"));
        r.size = unsigned_of(wj::json_member(e, "size"));
        // In the old form, record_id and disk_event_id stay zero from the memset.
        if (new_form) {
            r.record_id = unsigned_of(wj::json_member(e, "record_id"));
            r.disk_event_id = unsigned_of(wj::json_member(e, "disk_event_id"));
        }
        records.push_back(r);
    }
    return true;
}

bool is_no_permission(const std::string& body)
{
    Json::Value root;
    // This is true only when the body parses and its error_code text matches exactly. The searches
    // check for it only on a 400 status.
    return wj::json_parse(body, root) && wj::json_text(wj::json_member(root, "error_code")) == "no_permission";
}

}  // namespace wj::record
