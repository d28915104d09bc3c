/*
 * Encodes the device-service requests of the binary connection and decodes their replies through
 * kKinds, one row per request type. Each row holds the answer form, an encoder that fills the sub
 * command, body and timeout from the caller's parameter record, an optional binder that copies the
 * caller's callbacks into a media_reply_state, and a decoder for the reply. build_media_request
 * runs the encoder of the row found by media_request_kind_of. For asynchronous kinds,
 * deliver_async_reply picks the record, array or result callback from the sent head's sub and main
 * command and the decoder chosen by the binder.
 */
#include "HttpAPI/Net/src/message/media_request.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "WJNet.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "HttpAPI/Net/src/message/media_reply.h"

namespace WJNetNS {

using wjmsg::get_u32;
using wjmsg::put_u32;

namespace {

// This is the size of the search query block that the picture and record kinds send and that
// search_query builds.
constexpr std::size_t kQueryBlock = 136;
// This block reaches the no-permission callback with its first byte 1 and the rest zero.
constexpr std::size_t kNoPermissionBlock = 256;
constexpr uint32_t kStatusRecord = 72;

// A zero timeout from the caller means the standard media request time.
unsigned or_default(unsigned timeout_ms) { return timeout_ms ? timeout_ms : wj_timing().media_request_ms.load(); }

void assign(std::vector<uint8_t>& body, const void* data, std::size_t n)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The caller must supply n readable bytes at data.
    body.assign(p, p + n);
}

// {u32 n, then the first n bytes of data}, data beginning with its own u32
// n; no body for null data.
bool sized_record(const void* data, std::vector<uint8_t>& body)
{
    body.clear();
    if (!data)
        return true;
    // n is the data's first u32 and counts that word: data starting with n = 12 gives a 16-byte
    // body, 12 followed by those same 12 bytes.
    const uint32_t n = get_u32(static_cast<const uint8_t*>(data));
    // Four bytes are kept free for the leading n word, so the whole body stays within kMaxBody.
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
    // A null list or a count of 0 drops the list, so a request with neither part sends an empty
    // body.
    const bool has_list = list && count;
    if (!block && !has_list)
        return true;
    // When only a list is given, a 4-byte block stating its own size 4 stands before it.
    static const uint8_t empty_block[4] = {4, 0, 0, 0};
    const uint8_t* b = block ? static_cast<const uint8_t*>(block) : empty_block;
    // The sizes are kept in 64 bits so that count times (element + 4) and the sum below cannot
    // wrap before the bound checks.
    const uint64_t n = get_u32(b);
    if (n < 4 || n > wjmsg::kMaxBody)
        return false;
    uint64_t element = 0, list_bytes = 0;
    if (has_list) {
        element = get_u32(static_cast<const uint8_t*>(list));
        // Each entry is a 4-byte size word plus the element: 3 elements of 20 bytes give
        // list_bytes = 72.
        list_bytes = static_cast<uint64_t>(count) * (element + 4);
        if (element < 4 || list_bytes > wjmsg::kMaxBody)
            return false;
    }
    // total excludes its own word. A 16-byte block with that list gives 16 + 4 + 72 = 92, in a
    // 96-byte body.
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
        // Every entry carries the first element's size, and all elements are read from the list at
        // that one stride.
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
    // The block starts zeroed, so unset fields go out as 0. The 18 region words at offset 64 end
    // exactly at byte 136.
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
    // The first channel always takes offset 0.
    put_u32(q, r.channels[0]);
    bool more = false;
    // Channels 2 to 8 fill offsets 24 to 47, written only when any of them is nonzero.
    for (int i = 1; i < 8; ++i)
        more = more || r.channels[i] != 0;
    if (more)
        for (int i = 1; i < 8; ++i)
            put_u32(q + 24 + 4 * (i - 1), r.channels[i]);
}

void day_query(const WJNetQueryRecordFileByDayParam& r, std::vector<uint8_t>& body)
{
    search_query(r, body);
    // The day search puts its single channel at offset 0 and its day kind as a u16 at offset 58.
    put_u32(body.data(), r.channel);
    wjmsg::put_u16(body.data() + 58, r.day_kind);
}

template <class T>
const T& as(const void* p)
{
    // The caller must pass a record of type T; nothing checks this.
    return *static_cast<const T*>(p);
}

template <class T>
T* writable(const void* p)
{
    // The const is cast away so a decoder can write results back into the caller's request record.
    return static_cast<T*>(const_cast<void*>(p));
}

using state_t = media_reply_state;

constexpr uint16_t kPtzReplySub = 52;
constexpr std::size_t kPtzReplyBytes = 32;

unsigned standard_ms() { return wj_timing().media_request_ms.load(); }
unsigned longer_ms() { return wj_timing().media_long_request_ms.load(); }

// ---- the shared reply steps ------------------------------------------------

void record_out(const state_t& s, const void* record)
{
    // Without a user pointer, no record callback runs, even when one is set.
    if (!s.user)
        return;
    // At most one of these is set by the binders below; detail is tried first, then outline, then
    // the plain record callback.
    if (s.detail)
        s.detail(static_cast<const RecordDetailRsp*>(record), s.user);
    else if (s.outline)
        s.outline(static_cast<const RecordDayOutlineRsp*>(record), s.user);
    else if (s.record)
        s.record(record, s.user);
}

bool records(const state_t& s, std::size_t R, const uint8_t* data, std::size_t length)
{
    // The callback also gets the null end mark, and the step always reports success.
    split_records(data, length, R, [&s](const void* record) { record_out(s, record); });
    return true;
}

bool dispatch(state_t& s, const media_message& m)
{
    // Asynchronous replies pass their body and the reply head's status on to deliver_async_reply.
    deliver_async_reply(s, m.body, m.body_length, m.head.status);
    return true;
}

// always makes a set kind succeed on any reply, and never is the decoder of the kind that is
// answered once sent.
bool always(state_t&, const media_message&) { return true; }
bool never(state_t&, const media_message&) { return false; }

// ---- PTZ: the reply's 32 bytes go behind the record's first word -----------

bool ptz_encode(const void* request, uint32_t extra, media_request& out)
{
    // The sub command comes from extra. A null request, which only this kind allows, sends an
    // empty body.
    out.sub_cmd = static_cast<uint16_t>(extra);
    if (request)
        assign(out.body, request, sizeof(PTZControlReq));
    out.timeout_ms = standard_ms();
    return true;
}

bool ptz_decode(state_t& s, const media_message& m)
{
    // Only a reply with sub command 52 writes back, up to 32 bytes at offset 4 of the request, so
    // that record must hold 36 bytes. Other replies succeed untouched.
    if (m.head.sub_cmd == kPtzReplySub && s.request)
        std::memcpy(writable<uint8_t>(s.request) + 4, m.body, std::min(m.body_length, kPtzReplyBytes));
    return true;
}

// ---- simple command: answered once sent ------------------------------------

bool simple_encode(const void* request, uint32_t, media_request& out)
{
    const auto& r = as<WJNetSimpleCmdParam>(request);
    out.sub_cmd = r.sub_cmd;
    return sized_record(r.data, out.body);
}

// ---- control request: the reply copied to the caller's room ----------------

bool control_encode(const void* request, uint32_t, media_request& out)
{
    const auto& r = as<WJNetReqControlParam>(request);
    out.sub_cmd = r.sub_cmd;
    out.timeout_ms = or_default(r.timeout_ms);
    return plain_data(r.data, r.length, out.body);
}

bool control_decode(state_t& s, const media_message& m)
{
    const auto& r = as<WJNetReqControlParam>(s.request);
    // The reply is cut to reply_size, and an empty reply copies nothing.
    if (r.reply && m.body_length)
        std::memcpy(r.reply, m.body, std::min<std::size_t>(m.body_length, r.reply_size));
    return true;
}

// ---- remote test -------------------------------------------------------------

bool remote_test_encode(const void* request, uint32_t, media_request& out)
{
    const auto& r = as<WJNetRemoteTestParam>(request);
    // Only type 723 is sent as a sized record under its own sub command; the other types send
    // their data as is.
    if (r.type == 723) {
        out.sub_cmd = 723;
        return sized_record(r.data, out.body);
    }
    return plain_data(r.data, r.length, out.body);
}

void remote_test_bind(const void* request, state_t& s)
{
    const auto& r = as<WJNetRemoteTestParam>(request);
    s.result = r.callback;
    s.user = r.user;
}

// ---- pictures: list (104) or delete (105) ---------------------------------

bool picture_encode(const void* request, uint32_t, media_request& out)
{
    const auto& r = as<WJNetQueryOrDelPictureParam>(request);
    out.sub_cmd = r.sub_cmd;
    assign(out.body, r.query, kQueryBlock);
    return true;
}

void picture_bind(const void* request, state_t& s)
{
    const auto& r = as<WJNetQueryOrDelPictureParam>(request);
    // Sub command 104 lists pictures as 28-byte detail records, and 105 reports through the result
    // callback with the reply status.
    if (r.sub_cmd == 104) {
        s.decoder = state_t::decode_records28;
        s.detail = r.list_callback;
    } else if (r.sub_cmd == 105) {
        s.result = r.result_callback;
    }
    s.user = r.user;
}

// ---- parameter queries -------------------------------------------------------

// The plain and the extended query: the type as sub command, the request
// record with its own size.
template <class Query>
bool param_encode(const void* request, uint32_t, media_request& out)
{
    const auto& r = as<Query>(request);
    // The request type is cut to 16 bits to become the sub command.
    out.sub_cmd = static_cast<uint16_t>(r.type);
    out.timeout_ms = or_default(r.timeout_ms);
    return sized_record(r.request, out.body);
}

bool param_decode(state_t& s, const media_message& m)
{
    const auto* r = &as<WJNetQueryParamParam>(s.request);
    // Only type 524 keeps the device's size words in the records it hands out.
    const bool keep = r->type == kKeepSizeWords;
    std::function<void(const void*, uint32_t)> block;
    std::function<void(const void*)> element;
    if (r->callback)
        block = [r](const void* b, uint32_t size) { r->callback(b, r->user, size); };
    if (r->list_callback)
        element = [r](const void* e) { r->list_callback(e, r->user); };
    // The log lines are written only while frame-data logging is on.
    if (net_log_switch(gEnableFrameData))
        net_log_write("---get paramters paramSize=%d listParamSize=%d\n", static_cast<int>(r->size),
                      static_cast<int>(r->list_element_size));
    const bool ok = parse_param_reply(m.body, m.body_length, r->size, r->list_element_size, keep, block, element);
    if (ok && net_log_switch(gEnableFrameData))
        net_log_write(r->list_callback ? "*****get paramters true\n" : "---get paramters true\n");
    return ok;
}

// The extended query fills the caller's buffer and list slots.
bool param_ex_decode(state_t& s, const media_message& m)
{
    const auto* r = &as<WJNetQueryParamParamEx>(s.request);
    const bool keep = r->type == kKeepSizeWords;
    std::function<void(const void*, uint32_t)> block;
    std::function<void(const void*)> element;
    if (r->buffer)
        block = [r](const void* b, uint32_t size) { std::memcpy(r->buffer, b, std::min(size, r->size)); };
    if (r->list)
        element = [r, &s](const void* e) {
            // Elements beyond list_capacity are dropped. list_filled lives in the state, so it
            // counts every element written to the caller's list.
            if (s.list_filled >= r->list_capacity)
                return;
            // Each element goes to slot list_filled, at a stride of list_element_size bytes.
            std::memcpy(static_cast<uint8_t*>(r->list) + static_cast<std::size_t>(s.list_filled) * r->list_element_size,
                        e, r->list_element_size);
            ++s.list_filled;
        };
    return parse_param_reply(m.body, m.body_length, r->size, r->list_element_size, keep, block, element);
}

bool temporary_encode(const void* request, uint32_t, media_request& out)
{
    const auto& r = as<WJNetQueryTemporaryParamParam>(request);
    // The temporary query uses the longer timeout.
    out.sub_cmd = static_cast<uint16_t>(r.sub_type);
    out.timeout_ms = longer_ms();
    return plain_data(r.data, r.length, out.body);
}

bool temporary_decode(state_t& s, const media_message& m)
{
    const auto* r = &as<WJNetQueryTemporaryParamParam>(s.request);
    const uint8_t* body = m.body;
    const std::size_t n = m.body_length;
    if (net_log_switch(gEnableFrameData))
        net_log_write("---get paramters paramSize=%d\n", static_cast<int>(r->reply_size));
    // An empty reply succeeds and delivers nothing.
    if (n == 0)
        return true;
    if (r->raw) {
        // A destination of unknown size gets nothing.
        if (r->reply) {
            // A reply_size of 0 leaves the destination untouched.
            if (r->reply_size)
                std::memcpy(r->reply, body, std::min<std::size_t>(n, r->reply_size));
        } else if (r->callback) {
            // The callback gets the body cut to reply_size when that is set, or else whole,
            // without any added terminator.
            const std::vector<uint8_t> copy(body, body + (r->reply_size ? std::min<std::size_t>(n, r->reply_size) : n));
            r->callback(copy.data(), r->user);
        }
        return true;
    }
    std::function<void(const void*)> block, element;
    if (r->callback)
        block = [r](const void* b) { r->callback(b, r->user); };
    if (r->list_callback)
        element = [r](const void* e) { r->list_callback(e, r->user); };
    // The destination holds the block and, read only when the reply has
    // more, a capacity word with that much room behind it.
    const bool ok = parse_temporary_reply(body, n, static_cast<uint8_t*>(r->reply), SIZE_MAX, r->reply_size,
                                          r->list_size, block, element);
    if (ok && net_log_switch(gEnableFrameData))
        net_log_write(r->list_callback ? "*****get paramters true\n" : "---get paramters true\n");
    return ok;
}

// ---- record search by query block ------------------------------------------

// The kind as sub command, the caller's query block as body. The
// synchronous form waits the standard time; the asynchronous one none.
template <unsigned (*timeout)(), class Search = WJNetQueryRecordParam>
bool record_encode(const void* request, uint32_t, media_request& out)
{
    const auto& r = as<Search>(request);
    // The search kind (101 details, 102 outlines) is sent as the sub command.
    out.sub_cmd = r.kind;
    assign(out.body, r.query, kQueryBlock);
    out.timeout_ms = timeout();
    return true;
}

// The extended search also sets the stream type and option in the block.
template <unsigned (*timeout)()>
bool record_ex_encode(const void* request, uint32_t extra, media_request& out)
{
    // The base block is built first, then bytes 56 and 60 are overwritten at the same offsets that
    // search_query uses.
    record_encode<timeout, WJNetQueryRecordParamEx>(request, extra, out);
    const auto& r = as<WJNetQueryRecordParamEx>(request);
    out.body[56] = r.stream_type;
    put_u32(&out.body[60], r.option);
    return true;
}

// The asynchronous kinds go out with a timeout of 0.
unsigned no_wait() { return 0; }

// Each kind goes to its own callback only: a 12-byte outline must never
// reach a caller that reads 28-byte details.
template <class Record>
void record_callbacks(const Record& r, state_t& s)
{
    // A kind other than 101 or 102 gets no decoder and no record callback.
    s.decoder = r.kind == 101 ? state_t::decode_records28 : r.kind == 102 ? state_t::decode_records12
                                                                             : state_t::decode_none;
    if (r.kind == 101)
        s.detail = r.detail_callback;
    else if (r.kind == 102)
        s.outline = r.outline_callback;
    s.user = r.user;
}

void record_bind(const void* request, state_t& s) { record_callbacks(as<WJNetQueryRecordParam>(request), s); }
void record_ex_bind(const void* request, state_t& s) { record_callbacks(as<WJNetQueryRecordParamEx>(request), s); }
void async_record_ex_bind(const void* request, state_t& s)
{
    record_ex_bind(request, s);
    // Among the record searches, only the asynchronous extended one reports a no-permission
    // status.
    s.no_permission = as<WJNetQueryRecordParamEx>(request).no_permission;
}

// Outlines are 12 bytes; details 28, or 48 for the newer search.
template <std::size_t Detail>
bool record_decode(state_t& s, const media_message& m)
{
    // The choice follows the sub command of the sent head, not of the reply.
    if (s.head.sub_cmd == 102)
        return records(s, 12, m.body, m.body_length);
    if (s.head.sub_cmd == 101)
        return records(s, Detail, m.body, m.body_length);
    // A search of any other kind fails when its reply arrives.
    return false;
}

// ---- parameter settings ----------------------------------------------------

bool set_param_encode(const void* request, uint32_t, media_request& out)
{
    const auto& r = as<WJNetSetParamParam>(request);
    out.sub_cmd = r.sub_cmd;
    out.timeout_ms = or_default(r.timeout_ms);
    return set_param_body(r.block, r.list, r.count, out.body);
}

bool set_param_ex_encode(const void* request, uint32_t, media_request& out)
{
    const auto& r = as<WJNetSetParamParamEx>(request);
    out.sub_cmd = r.sub_cmd;
    out.timeout_ms = standard_ms();
    // list_form picks the block-and-list body, and otherwise length bytes of data are sent as they
    // are.
    return r.list_form ? set_param_body(r.data, r.list, r.count, out.body) : plain_data(r.data, r.length, out.body);
}

// ---- JSON parameters ---------------------------------------------------------

template <unsigned (*timeout)()>
bool json_encode(const void* request, uint32_t, media_request& out)
{
    const auto& r = as<WJNetParamJsonParam>(request);
    out.timeout_ms = timeout();
    return plain_data(r.data, r.length, out.body);
}

bool json_decode(state_t& s, const media_message& m)
{
    const auto& r = as<WJNetParamJsonParam>(s.request);
    // The copy adds the terminator that c_str needs. The size passed is the body's length, which
    // excludes that terminator.
    const std::string text(reinterpret_cast<const char*>(m.body), m.body_length);
    if (r.callback)
        r.callback(text.c_str(), static_cast<unsigned>(text.size()), r.user);
    return true;
}

bool async_json_encode(const void* request, uint32_t, media_request& out)
{
    const auto& r = as<WJNetAsyncParamJsonParam>(request);
    return plain_data(r.data, r.length, out.body);
}

void async_json_bind(const void* request, state_t& s)
{
    const auto& r = as<WJNetAsyncParamJsonParam>(request);
    s.result = r.callback;
    s.user = r.user;
    // A nonzero keep is stored as a flag in the state.
    s.keep = r.keep != 0;
}

void async_set_json_bind(const void* request, state_t& s)
{
    async_json_bind(request, s);
    // With this decoder, a main command 429 reply reaches the result callback as 1 for status 0
    // and as 0 otherwise.
    s.decoder = state_t::decode_status;
}

// The text reaches the callback with a NUL behind it.
bool async_json_decode(state_t& s, const media_message& m)
{
    const std::string text(reinterpret_cast<const char*>(m.body), m.body_length);
    // The length passed excludes the NUL, but the NUL stays readable behind the text until the
    // callback returns.
    deliver_async_reply(s, reinterpret_cast<const uint8_t*>(text.c_str()), text.size(), m.head.status);
    return true;
}

// ---- record files by month and by day ----------------------------------------

template <unsigned (*timeout)()>
bool month_encode(const void* request, uint32_t, media_request& out)
{
    // A month search always goes out as sub command 102.
    out.sub_cmd = 102;
    month_query(as<WJNetQueryRecordFileByMonthParam>(request), out.body);
    out.timeout_ms = timeout();
    return true;
}

void month_bind(const void* request, state_t& s)
{
    const auto& r = as<WJNetQueryRecordFileByMonthParam>(request);
    // A day callback takes 12-byte outlines one by one. Without one, the array callback gets them
    // all at once at a 12-byte stride.
    s.outline = r.day_callback;
    s.array = r.day_callback ? nullptr : r.array_callback;
    s.decoder = r.day_callback ? state_t::decode_records12 : state_t::decode_array6;
    s.user = r.user;
    s.no_permission = r.no_permission;
}

bool month_decode(state_t& s, const media_message& m) { return records(s, 12, m.body, m.body_length); }

template <unsigned (*timeout)()>
bool day_encode(const void* request, uint32_t, media_request& out)
{
    const auto& r = as<WJNetQueryRecordFileByDayParam>(request);
    // A nonzero day kind sends sub command 106; zero sends 101.
    out.sub_cmd = r.day_kind ? 106 : 101;
    day_query(r, out.body);
    out.timeout_ms = timeout();
    return true;
}

void day_bind(const void* request, state_t& s)
{
    const auto& r = as<WJNetQueryRecordFileByDayParam>(request);
    // answer_kind 1 to 4 selects single records of 28 or 48 bytes, or arrays at those strides. Any
    // other value selects no decoder.
    static const int kinds[4] = {state_t::decode_records28, state_t::decode_records48, state_t::decode_array5,
                                 state_t::decode_array7};
    s.decoder = r.answer_kind >= 1 && r.answer_kind <= 4 ? kinds[r.answer_kind - 1] : state_t::decode_none;
    // The array decoders bind the array callback, and every other choice binds the record
    // callback.
    if (s.decoder == state_t::decode_array5 || s.decoder == state_t::decode_array7)
        s.array = r.callback.array_callback;
    else
        s.record = r.callback.record_callback;
    s.user = r.user;
    s.no_permission = r.no_permission;
}

bool day_decode(state_t& s, const media_message& m)
{
    // In the waiting form, only single records decode; the array choices and no decoder make the
    // reply fail.
    if (s.decoder == state_t::decode_records48)
        return records(s, 48, m.body, m.body_length);
    if (s.decoder == state_t::decode_records28)
        return records(s, 28, m.body, m.body_length);
    return false;
}

// ---- the kinds, by request type ------------------------------------------------

using kind = media_request_kind;
// by_reply kinds wait for one reply that fulfils the promise; by_request_id kinds report through
// callbacks under the sequence number.
constexpr kind::answer_form sync = kind::by_reply;
constexpr kind::answer_form async = kind::by_request_id;

// The rows run in request-type order from task_ptz, each as {answer form, encoder, binder or null,
// decoder}.
const kind kKinds[] = {
    /* 1 task_ptz */ {sync, ptz_encode, nullptr, ptz_decode},
    /* 2 task_simple_cmd */ {kind::once_sent, simple_encode, nullptr, never},
    /* 3 task_req_control */ {sync, control_encode, nullptr, control_decode},
    /* 4 task_remote_test */ {async, remote_test_encode, remote_test_bind, dispatch},
    /* 5 task_picture */ {async, picture_encode, picture_bind, dispatch},
    /* 6 task_query_param */ {sync, param_encode<WJNetQueryParamParam>, nullptr, param_decode},
    /* 7 task_query_param_ex */ {sync, param_encode<WJNetQueryParamParamEx>, nullptr, param_ex_decode},
    /* 8 task_query_temporary */ {sync, temporary_encode, nullptr, temporary_decode},
    /* 9 task_query_record */ {sync, record_encode<standard_ms>, record_bind, record_decode<28>},
    /* 10 task_query_record_ex */ {sync, record_ex_encode<standard_ms>, record_ex_bind, record_decode<28>},
    /* 11 task_new_query_record */ {sync, record_ex_encode<standard_ms>, record_ex_bind, record_decode<48>},
    /* 12 task_async_query_record */ {async, record_encode<no_wait>, record_bind, dispatch},
    /* 13 task_async_query_record_ex */ {async, record_ex_encode<no_wait>, async_record_ex_bind, dispatch},
    /* 14 task_set_param */ {sync, set_param_encode, nullptr, always},
    /* 15 task_set_param_ex */ {sync, set_param_ex_encode, nullptr, always},
    /* 16 task_query_json */ {sync, json_encode<longer_ms>, nullptr, json_decode},
    /* 17 task_set_json */ {sync, json_encode<standard_ms>, nullptr, always},
    /* 18 task_async_query_json */ {async, async_json_encode, async_json_bind, async_json_decode},
    /* 19 task_async_set_json */ {async, async_json_encode, async_set_json_bind, dispatch},
    /* 20 task_file_by_month */ {sync, month_encode<standard_ms>, month_bind, month_decode},
    /* 21 task_file_by_day */ {sync, day_encode<standard_ms>, day_bind, day_decode},
    /* 22 task_async_file_by_month */ {async, month_encode<no_wait>, month_bind, dispatch},
    /* 23 task_async_file_by_day */ {async, day_encode<no_wait>, day_bind, dispatch},
};
// The count matches the last type's value, so with indexing by type - task_ptz the table covers
// task_ptz numbered 1, as the row comments number it.
static_assert(sizeof(kKinds) / sizeof(kKinds[0]) == task_async_file_by_day, "one kind per request type");

}  // namespace

const media_request_kind* media_request_kind_of(timeout_task_type type)
{
    if (type < task_ptz || type > task_async_file_by_day)
        return nullptr;
    // Rows are indexed from task_ptz, which the range check above keeps within the table.
    return &kKinds[type - task_ptz];
}

bool task_is_async(timeout_task_type type)
{
    const media_request_kind* k = media_request_kind_of(type);
    return k && k->answer == media_request_kind::by_request_id;
}

bool build_media_request(const void* request, timeout_task_type type, uint32_t extra, media_request& out)
{
    // out is reset first, so a rejected request leaves no body or sub command from an earlier
    // build.
    out = media_request();
    const media_request_kind* k = media_request_kind_of(type);
    // PTZ is the only kind that may go out without a request record.
    if (!k || (!request && type != task_ptz))
        return false;
    return k->encode(request, extra, out);
}

void deliver_async_reply(media_reply_state& s, const uint8_t* data, std::size_t length, uint16_t status)
{
    // The no-permission block is delivered first, and the reply is then handled as usual.
    if (status == kStatusNoPermission && s.no_permission) {
        uint8_t block[kNoPermissionBlock] = {1};
        s.no_permission(block, s.user);
    }
    const uint16_t sub = s.head.sub_cmd;
    // Arrays reach the caller at the stride of the record it asked for,
    // whatever size the device's records have.
    const auto array_out = [&s, data, length] {
        // array5 gives a 28-byte stride and array7 a 48-byte one; anything else, array6 included,
        // gives 12.
        const std::size_t R = s.decoder == state_t::decode_array5 ? 28 : s.decoder == state_t::decode_array7 ? 48 : 12;
        normalised_array(data, length, R, [&s](const void* records, unsigned count) {
            // The array callback needs both itself and the user pointer set.
            if (s.array && s.user)
                s.array(records, count, s.user);
        });
    };
    // Record sub commands are decoded as the binder chose; any other decoder falls through to the
    // result callback below.
    if (sub == 101 || sub == 104 || sub == 106) {
        switch (s.decoder) {
        case state_t::decode_records28:
            records(s, 28, data, length);
            return;
        case state_t::decode_records48:
            records(s, 48, data, length);
            return;
        case state_t::decode_array5:
        case state_t::decode_array7:
            return array_out();
        default:
            break;
        }
    } else if (sub == 102) {
        if (s.decoder == state_t::decode_array6)
            return array_out();
        if (s.decoder == state_t::decode_records12) {
            records(s, 12, data, length);
            return;
        }
    } else if (sub == 105) {
        // A delete reply goes to the result callback with the raw status, the reply body and its
        // length.
        if (s.result)
            s.result(status, reinterpret_cast<const char*>(data), static_cast<unsigned>(length), s.user);
        return;
    }
    if (!s.result)
        return;
    const uint16_t main = s.head.main_cmd;
    // For main command 429, the status decoder turns the status into 1 for 0 and 0 otherwise;
    // other decoders pass 429 itself.
    if (main == 429) {
        if (s.decoder == state_t::decode_status)
            s.result(status == 0 ? 1 : 0, reinterpret_cast<const char*>(data), static_cast<unsigned>(length), s.user);
        else
            s.result(main, reinterpret_cast<const char*>(data), static_cast<unsigned>(length), s.user);
        return;
    }
    if (main == 367) {
        // The result callback gets a 72-byte record: its size, then the status, then zeros.
        uint8_t record[kStatusRecord] = {};
        put_u32(record, kStatusRecord);
        put_u32(record + 4, status);
        s.result(367, reinterpret_cast<const char*>(record), kStatusRecord, s.user);
        return;
    }
    if (sub == 723) {
        // The joined chunks live in this buffer until the callback returns.
        std::vector<uint8_t> joined;
        // Failed or empty joins reach the callback as a null pointer with length 0.
        if (data && length && join_remote_test_chunks(data, length, joined) && !joined.empty())
            s.result(723, reinterpret_cast<const char*>(joined.data()), static_cast<unsigned>(joined.size()), s.user);
        else
            s.result(723, nullptr, 0, s.user);
        return;
    }
    // Every other reply passes the main command, the raw body and its length.
    s.result(main, reinterpret_cast<const char*>(data), static_cast<unsigned>(length), s.user);
}

}  // namespace WJNetNS
