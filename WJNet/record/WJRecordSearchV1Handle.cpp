/*
 * Runs one V1 record search per handle, either as a binary request or as an HTTP search. start
 * copies the caller's block into the handle and hands the link two closures. message resends the
 * copy through the binary asynchronous export, and inner runs search_month or search_day on an
 * HttpApiRequest. The HTTP path builds a body with RecordSearchJson, posts it, and reports the
 * records or a final null to the block's callbacks, checking api.stopped() before each callback.
 * stop gives the exchange to AsyncExchange::stop, whose completion deletes the handle.
 */
#include "record/WJRecordSearchV1Handle.h"

#include <cstring>
#include <new>
#include <vector>

#include "DevConnection.h"
#include "link/AsyncExchange.h"
#include "link/DeviceLink.h"
#include "HttpAPI/HttpApiRequest.h"
#include "record/RecordSearchJson.h"
#include "HttpAPI/Net/src/io/net_log.h"

using namespace wj::record;
using wj::api_answer;
using wj::HttpApiRequest;

namespace {

const char kMonthTarget[] = "/API/Playback/SearchMonth/Get";
const char kDayTarget[] = "/API/Playback/SearchRecord/Search";
constexpr unsigned kNoPermissionBlock = 256;

}  // namespace

WJRecordSearchV1Handle::WJRecordSearchV1Handle(DevConnection* device) : m_device(device)
{
    // Both blocks start zeroed, so the block this search does not use stays all zero.
    std::memset(&m_month, 0, sizeof(m_month));
    std::memset(&m_day, 0, sizeof(m_day));
}

WJRecordSearchV1Handle::~WJRecordSearchV1Handle() = default;

template <class Block>
WJRecordSearchV1Handle* WJRecordSearchV1Handle::start(DevConnection* device, const Block& block,
                                                      Block WJRecordSearchV1Handle::*copy,
                                                      unsigned (*binary)(void*, const Block*),
                                                      void (WJRecordSearchV1Handle::*http)(HttpApiRequest&))
{
    // A device that is not logged in gets null before anything is allocated.
    if (!device->logged_in())
        return nullptr;
    // With nothrow, a failed allocation returns null instead of throwing.
    auto* handle = new (std::nothrow) WJRecordSearchV1Handle(device);
    if (!handle)
        return nullptr;
    // The copy is made before the closures are built. message points at the handle's copy and not
    // at the caller's block, which the caller may free after start returns.
    handle->*copy = block;
    wj::link::async_request request;
    request.message = [device, handle, copy, binary] { return binary(device, &(handle->*copy)); };
    request.inner = [handle, http](HttpApiRequest& api) { (handle->*http)(api); };
    handle->m_search = device->link()->start_async(request);
    // When the exchange cannot start, the handle is deleted here and null is returned.
    if (!handle->m_search) {
        delete handle;
        return nullptr;
    }
    return handle;
}

WJRecordSearchV1Handle* WJRecordSearchV1Handle::start_month(DevConnection* device,
                                                            const WJNetQueryRecordFileByMonthParam& block)
{
    return start(device, block, &WJRecordSearchV1Handle::m_month, WJNetAsyncQueryRecordFileByMonth,
                 &WJRecordSearchV1Handle::search_month);
}

WJRecordSearchV1Handle* WJRecordSearchV1Handle::start_day(DevConnection* device,
                                                          const WJNetQueryRecordFileByDayParam& block)
{
    // Answer kinds outside 1 to 4 are refused before allocation; this is the same range the
    // asynchronous binary day export accepts.
    if (block.answer_kind < 1 || block.answer_kind > 4)
        return nullptr;
    return start(device, block, &WJRecordSearchV1Handle::m_day, WJNetAsyncQueryRecordFileByDay,
                 &WJRecordSearchV1Handle::search_day);
}

void WJRecordSearchV1Handle::stop(WJRecordSearchV1Handle* handle)
{
    if (!handle)
        return;
    // m_search is moved out of the handle first, so the exchange is not owned by the object its
    // completion deletes.
    wj::link::AsyncExchange::stop(std::move(handle->m_search), [handle] { delete handle; });
}

bool WJRecordSearchV1Handle::post(HttpApiRequest& api, const char* target, const std::string& request,
                                  api_answer& answer)
{
    // When begin fails, post is never called. Once begin succeeds, end runs whether or not the
    // post was answered.
    if (!api.begin())
        return false;
    wj::api_post post;
    post.target = target;
    post.body = request;
    post.tag = "record_search";
    const bool answered = api.post(post, answer);
    api.end();
    if (!answered && net_log_switch(gEnableHttpStatus))
        net_log_print(net_log_warn, net_log_http_cli, "%s record search %s failed\n",
                      net_log_escape(m_device->log_prefix()).c_str(), target);
    return answered;
}

void WJRecordSearchV1Handle::month_failed(const HttpApiRequest& api)
{
    const WJNetQueryRecordFileByMonthParam& b = m_month;
    // A stopped search reports nothing, not even the null end marker.
    if (api.stopped())
        return;
    // day_callback takes precedence over array_callback. A null record, or a null array with count
    // 0, is the failure report.
    if (b.day_callback)
        b.day_callback(nullptr, b.user);
    else if (b.array_callback)
        b.array_callback(nullptr, 0, b.user);
}

void WJRecordSearchV1Handle::day_failed(const HttpApiRequest& api)
{
    const WJNetQueryRecordFileByDayParam& b = m_day;
    if (api.stopped())
        return;
    // Answer kinds 1 and 2 report through record_callback, and kinds 3 and 4 through
    // array_callback, which matches the split in search_day.
    if (b.answer_kind <= 2) {
        if (b.callback.record_callback)
            b.callback.record_callback(nullptr, b.user);
    } else if (b.callback.array_callback) {
        b.callback.array_callback(nullptr, 0, b.user);
    }
}

namespace {

// A refusal for lack of rights reaches the no-permission callback: true
// when it did (the search then ends without a null report).
bool no_permission(WJNetNoPermissionCallback callback, void* user, const std::string& body)
{
    if (!callback || !is_no_permission(body))
        return false;
    // This is a 256-byte block whose first byte is 1 and whose remaining bytes are zero.
    unsigned char block[kNoPermissionBlock] = {1};
    callback(block, user);
    return true;
}

}  // namespace

void WJRecordSearchV1Handle::search_month(HttpApiRequest& api)
{
    const WJNetQueryRecordFileByMonthParam& b = m_month;
    std::vector<std::string> channels;
    std::string request;
    api_answer answer;
    if (!month_channels(b.channels, m_device->channel_names(), channels) ||
        !month_body(channels, b.begin, b.stream_type, request) ||
        !post(api, kMonthTarget, request, answer))
        return month_failed(api);
    // Only a 400 answer is tested as a refusal. When the no-permission callback takes it, no null
    // end report follows.
    if (answer.status == 400 && !api.stopped() && no_permission(b.no_permission, b.user, answer.body))
        return;
    std::vector<RecordDayOutlineRsp> days;
    if (answer.status != 200 || !month_answer(answer.body, b.begin, days))
        return month_failed(api);
    if (b.day_callback) {
        for (const RecordDayOutlineRsp& day : days) {
            // stopped is checked before every callback, so a stop made during delivery ends the
            // loop. The null end marker is sent only if the search is still running.
            if (api.stopped())
                return;
            b.day_callback(&day, b.user);
        }
        if (!api.stopped())
            b.day_callback(nullptr, b.user);
    } else if (b.array_callback && !api.stopped()) {
        // An empty result is delivered as a null pointer with count 0. The array is local, so it
        // is valid only during the callback.
        b.array_callback(days.empty() ? nullptr : days.data(), static_cast<unsigned>(days.size()), b.user);
    }
}

void WJRecordSearchV1Handle::search_day(HttpApiRequest& api)
{
    const WJNetQueryRecordFileByDayParam& b = m_day;
    // The names are held in a local copy, so the index check and the lookup below see the same
    // list.
    const std::vector<std::string> names = m_device->channel_names();
    std::string request;
    api_answer answer;
    if (b.channel >= names.size() || names[b.channel].empty() || !day_body(names[b.channel], b, request) ||
        !post(api, kDayTarget, request, answer))
        return day_failed(api);
    if (answer.status == 400 && !api.stopped() && no_permission(b.no_permission, b.user, answer.body))
        return;
    // The even answer kinds, 2 and 4, ask for the new form.
    const bool new_form = b.answer_kind == 2 || b.answer_kind == 4;
    std::vector<NewRecordDetailRsp> records;
    unsigned skipped = 0;
    if (answer.status != 200 || !day_answer(answer.body, new_form, records, skipped))
        return day_failed(api);
    // Skipped records are only logged; the search still delivers the rest.
    if (skipped && net_log_switch(gEnableHttpStatus))
        net_log_print(net_log_warn, net_log_http_cli, "%s record search: %u records without date or time skipped\n",
                      net_log_escape(m_device->log_prefix()).c_str(), skipped);
    if (b.answer_kind <= 2) {
        // With kind 1 or 2 and no record_callback, nothing is reported, not even the end marker.
        if (!b.callback.record_callback)
            return;
        for (const NewRecordDetailRsp& r : records) {
            if (api.stopped())
                return;
            b.callback.record_callback(&r, b.user);
        }
        if (!api.stopped())
            b.callback.record_callback(nullptr, b.user);
        return;
    }
    if (!b.callback.array_callback || api.stopped())
        return;
    // The records at the stride of the asked form.
    const std::size_t stride = new_form ? sizeof(NewRecordDetailRsp) : sizeof(RecordDetailRsp);
    // The array packs records at the asked stride; for example, 3 records in the new form take 144
    // bytes. For the old form, only the first sizeof(RecordDetailRsp) bytes of each record are
    // copied.
    std::vector<unsigned char> array(records.size() * stride);
    for (std::size_t i = 0; i < records.size(); ++i)
        std::memcpy(array.data() + i * stride, &records[i], stride);
    b.callback.array_callback(records.empty() ? nullptr : array.data(), static_cast<unsigned>(records.size()), b.user);
}
