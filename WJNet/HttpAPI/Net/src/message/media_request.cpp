#include "HttpAPI/Net/src/message/media_request.h"

#include <cstring>

#include "WJNet.h"
#include "WJTiming.h"

namespace WJNetNS {

using wjmsg::get_u32;
using wjmsg::put_u32;

namespace {

constexpr std::size_t kQueryBlock = 136;

unsigned or_default(unsigned timeout_ms) { return timeout_ms ? timeout_ms : wj_timing().media_request_ms.load(); }

void assign(std::vector<uint8_t>& body, const void* data, std::size_t n)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    body.assign(p, p + n);
}

// {u32 n, then the first n bytes of data}, data beginning with its own u32
// n; no body for null data.
bool sized_record(const void* data, std::vector<uint8_t>& body)
{
    body.clear();
    if (!data)
        return true;
    const uint32_t n = get_u32(static_cast<const uint8_t*>(data));
    if (n > wjmsg::kMaxBody - 4)
        return false;
    body.resize(4);
    put_u32(body.data(), n);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    body.insert(body.end(), p, p + n);
    return true;
}

bool plain_data(const void* data, uint32_t length, std::vector<uint8_t>& body)
{
    body.clear();
    if (!data)
        return true;
    if (length > wjmsg::kMaxBody)
        return false;
    assign(body, data, length);
    return true;
}

// {u32 total, block (its own u32 size), [u32 list bytes, {u32 size, element}...]}.
bool set_param_body(const void* block, const void* list, uint32_t count, std::vector<uint8_t>& body)
{
    body.clear();
    const bool has_list = list && count;
    if (!block && !has_list)
        return true;
    static const uint8_t empty_block[4] = {4, 0, 0, 0};
    const uint8_t* b = block ? static_cast<const uint8_t*>(block) : empty_block;
    const uint64_t n = get_u32(b);
    if (n < 4 || n > wjmsg::kMaxBody)
        return false;
    uint64_t element = 0, list_bytes = 0;
    if (has_list) {
        element = get_u32(static_cast<const uint8_t*>(list));
        list_bytes = static_cast<uint64_t>(count) * (element + 4);
        if (element < 4 || list_bytes > wjmsg::kMaxBody)
            return false;
    }
    const uint64_t total = n + (has_list ? 4 + list_bytes : 0);
    if (total + 4 > wjmsg::kMaxBody)
        return false;
    body.resize(4);
    put_u32(body.data(), static_cast<uint32_t>(total));
    body.insert(body.end(), b, b + n);
    if (has_list) {
        uint8_t word[4];
        put_u32(word, static_cast<uint32_t>(list_bytes));
        body.insert(body.end(), word, word + 4);
        const uint8_t* p = static_cast<const uint8_t*>(list);
        put_u32(word, static_cast<uint32_t>(element));
        for (uint32_t i = 0; i < count; ++i) {
            body.insert(body.end(), word, word + 4);
            body.insert(body.end(), p + i * element, p + (i + 1) * element);
        }
    }
    return true;
}

// The fields that the month and the day search records share, into the
// 136-byte query block.
template <class Search>
void search_query(const Search& r, std::vector<uint8_t>& body)
{
    body.assign(kQueryBlock, 0);
    uint8_t* q = body.data();
    std::memcpy(q + 4, &r.begin, sizeof(r.begin));
    std::memcpy(q + 12, &r.end, sizeof(r.end));
    put_u32(q + 20, r.record_type);
    q[56] = r.stream_type;
    q[57] = r.smart_search;
    put_u32(q + 60, r.option);
    for (int i = 0; i < 18; ++i)
        put_u32(q + 64 + 4 * i, r.smart_region[i]);
}

void month_query(const WJNetQueryRecordFileByMonthParam& r, std::vector<uint8_t>& body)
{
    search_query(r, body);
    uint8_t* q = body.data();
    put_u32(q, r.channels[0]);
    bool more = false;
    for (int i = 1; i < 8; ++i)
        more = more || r.channels[i] != 0;
    if (more)
        for (int i = 1; i < 8; ++i)
            put_u32(q + 24 + 4 * (i - 1), r.channels[i]);
}

void day_query(const WJNetQueryRecordFileByDayParam& r, std::vector<uint8_t>& body)
{
    search_query(r, body);
    put_u32(body.data(), r.channel);
    wjmsg::put_u16(body.data() + 58, r.day_kind);
}

template <class T>
const T& as(const void* p)
{
    return *static_cast<const T*>(p);
}

}  // namespace

bool task_is_async(timeout_task_type type)
{
    switch (type) {
    case task_remote_test: case task_picture: case task_async_query_record: case task_async_query_record_ex:
    case task_async_query_json: case task_async_set_json: case task_async_file_by_month:
    case task_async_file_by_day:
        return true;
    default:
        return false;
    }
}

bool build_media_request(const void* request, timeout_task_type type, uint32_t extra, media_request& out)
{
    out = media_request();
    if (!request && type != task_ptz)
        return false;
    const unsigned standard = wj_timing().media_request_ms.load();
    const unsigned longer = wj_timing().media_long_request_ms.load();
    switch (type) {
    case task_ptz:
        out.sub_cmd = static_cast<uint16_t>(extra);
        if (request)
            assign(out.body, request, sizeof(PTZControlReq));
        out.timeout_ms = standard;
        return true;
    case task_simple_cmd: {
        const auto& r = as<WJNetSimpleCmdParam>(request);
        out.sub_cmd = r.sub_cmd;
        return sized_record(r.data, out.body);
    }
    case task_req_control: {
        const auto& r = as<WJNetReqControlParam>(request);
        out.sub_cmd = r.sub_cmd;
        out.timeout_ms = or_default(r.timeout_ms);
        return plain_data(r.data, r.length, out.body);
    }
    case task_remote_test: {
        const auto& r = as<WJNetRemoteTestParam>(request);
        if (r.type == 723) {
            out.sub_cmd = 723;
            return sized_record(r.data, out.body);
        }
        return plain_data(r.data, r.length, out.body);
    }
    case task_picture: {
        const auto& r = as<WJNetQueryOrDelPictureParam>(request);
        out.sub_cmd = r.sub_cmd;
        assign(out.body, r.query, kQueryBlock);
        return true;
    }
    case task_query_param: {
        const auto& r = as<WJNetQueryParamParam>(request);
        out.sub_cmd = static_cast<uint16_t>(r.type);
        out.timeout_ms = or_default(r.timeout_ms);
        return sized_record(r.request, out.body);
    }
    case task_query_param_ex: {
        const auto& r = as<WJNetQueryParamParamEx>(request);
        out.sub_cmd = static_cast<uint16_t>(r.type);
        out.timeout_ms = or_default(r.timeout_ms);
        return sized_record(r.request, out.body);
    }
    case task_query_temporary: {
        const auto& r = as<WJNetQueryTemporaryParamParam>(request);
        out.sub_cmd = static_cast<uint16_t>(r.sub_type);
        out.timeout_ms = longer;
        return plain_data(r.data, r.length, out.body);
    }
    case task_query_record:
    case task_async_query_record: {
        const auto& r = as<WJNetQueryRecordParam>(request);
        out.sub_cmd = r.kind;
        assign(out.body, r.query, kQueryBlock);
        out.timeout_ms = type == task_query_record ? standard : 0;
        return true;
    }
    case task_query_record_ex:
    case task_new_query_record:
    case task_async_query_record_ex: {
        const auto& r = as<WJNetQueryRecordParamEx>(request);
        out.sub_cmd = r.kind;
        assign(out.body, r.query, kQueryBlock);
        out.body[56] = r.stream_type;
        put_u32(&out.body[60], r.option);
        out.timeout_ms = type == task_async_query_record_ex ? 0 : standard;
        return true;
    }
    case task_set_param: {
        const auto& r = as<WJNetSetParamParam>(request);
        out.sub_cmd = r.sub_cmd;
        out.timeout_ms = or_default(r.timeout_ms);
        return set_param_body(r.block, r.list, r.count, out.body);
    }
    case task_set_param_ex: {
        const auto& r = as<WJNetSetParamParamEx>(request);
        out.sub_cmd = r.sub_cmd;
        out.timeout_ms = standard;
        return r.list_form ? set_param_body(r.data, r.list, r.count, out.body)
                           : plain_data(r.data, r.length, out.body);
    }
    case task_query_json:
    case task_set_json: {
        const auto& r = as<WJNetParamJsonParam>(request);
        out.timeout_ms = type == task_query_json ? longer : standard;
        return plain_data(r.data, r.length, out.body);
    }
    case task_async_query_json:
    case task_async_set_json: {
        const auto& r = as<WJNetAsyncParamJsonParam>(request);
        return plain_data(r.data, r.length, out.body);
    }
    case task_file_by_month:
    case task_async_file_by_month:
        out.sub_cmd = 102;
        month_query(as<WJNetQueryRecordFileByMonthParam>(request), out.body);
        out.timeout_ms = type == task_file_by_month ? standard : 0;
        return true;
    case task_file_by_day:
    case task_async_file_by_day: {
        const auto& r = as<WJNetQueryRecordFileByDayParam>(request);
        out.sub_cmd = r.day_kind ? 106 : 101;
        day_query(r, out.body);
        out.timeout_ms = type == task_file_by_day ? standard : 0;
        return true;
    }
    }
    return false;
}

}  // namespace WJNetNS
