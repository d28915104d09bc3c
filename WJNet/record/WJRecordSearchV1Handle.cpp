#include "record/WJRecordSearchV1Handle.h"

#include <cstring>
#include <new>
#include <vector>

#include "DevConnection.h"
#include "HttpAPI/DevHttpLogin.h"
#include "record/RecordSearchJson.h"
#include "HttpAPI/Net/src/http/http_client.h"
#include "HttpAPI/Net/src/io/io_service.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "sl_task.h"

using namespace wj::record;

namespace {

const char kMonthTarget[] = "/API/Playback/SearchMonth/Get";
const char kDayTarget[] = "/API/Playback/SearchRecord/Search";
constexpr unsigned kNoPermissionBlock = 256;

}  // namespace

WJRecordSearchV1Handle::WJRecordSearchV1Handle(DevConnection* device) : m_device(device)
{
    std::memset(&m_month, 0, sizeof(m_month));
    std::memset(&m_day, 0, sizeof(m_day));
}

template <class Block>
WJRecordSearchV1Handle* WJRecordSearchV1Handle::start(DevConnection* device, const Block& block,
                                                      Block WJRecordSearchV1Handle::*copy,
                                                      unsigned (*binary)(void*, const Block*),
                                                      void (WJRecordSearchV1Handle::*http)())
{
    if (!device->logged_in())
        return nullptr;
    auto* handle = new (std::nothrow) WJRecordSearchV1Handle(device);
    if (!handle)
        return nullptr;
    handle->*copy = block;
    bool started = false;
    if (device->IsMediaProtocol()) {
        handle->m_private = true;
        handle->m_request = binary(device, &(handle->*copy));
        started = handle->m_request != 0;
    } else {
        handle->m_client = wj::http_client::create();
        started = handle->run_http(http);
    }
    if (!started) {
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
    if (block.answer_kind < 1 || block.answer_kind > 4)
        return nullptr;
    return start(device, block, &WJRecordSearchV1Handle::m_day, WJNetAsyncQueryRecordFileByDay,
                 &WJRecordSearchV1Handle::search_day);
}

bool WJRecordSearchV1Handle::run_http(void (WJRecordSearchV1Handle::*body)())
{
    // The task waits for the mutex, so its future is in place before any
    // of its callbacks could stop it.
    std::lock_guard<std::mutex> lock(m_mutex);
    try {
        m_task = std::async(std::launch::async, [this, body] {
            {
                std::lock_guard<std::mutex> own(m_mutex);
                m_task_thread = std::this_thread::get_id();
            }
            (this->*body)();
        });
        return true;
    } catch (...) {
        return false;  // no thread for the task
    }
}

void WJRecordSearchV1Handle::stop(WJRecordSearchV1Handle* handle)
{
    if (!handle)
        return;
    bool own_thread = false;
    {
        std::lock_guard<std::mutex> lock(handle->m_mutex);
        handle->m_stopped = true;
        own_thread = handle->m_task_thread == std::this_thread::get_id();
    }
    // An io thread must not wait for the task either: the task's request
    // and its end need the client's io thread.
    const bool no_wait = own_thread || wj::io_service::on_any_thread();
    if (handle->m_private) {
        handle->m_device->_RemoteTestStop(handle->m_request, nullptr);
        delete handle;
        return;
    }
    // A running request ends with an error, and no callback follows.
    if (handle->m_client)
        handle->m_client->stop();
    if (no_wait) {
        // Called from one of the search's callbacks (waiting here would wait
        // for this very thread) or on an io thread. A worker frees the
        // handle once the task ends.
        if (sl_task_add(&WJRecordSearchV1Handle::reap, handle) == 0)
            return;
        try {
            std::thread([handle] { reap(handle); }).detach();
        } catch (...) {
            // No thread at all: the handle is left, never freed twice.
        }
        return;
    }
    if (handle->m_task.valid())
        handle->m_task.wait();
    delete handle;
}

long WJRecordSearchV1Handle::reap(void* p)
{
    auto* handle = static_cast<WJRecordSearchV1Handle*>(p);
    handle->m_task.wait();
    delete handle;
    return 0;
}

bool WJRecordSearchV1Handle::reporting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_stopped;
}

bool WJRecordSearchV1Handle::HttpAPIRequest(const char* target, const std::string& request, std::string& body,
                                            unsigned& status)
{
    const DevHttpLogin settings = dev_http_login(*m_device);
    if (settings.cookie.empty() || settings.token.empty() || settings.login.ip.empty())
        return false;

    // Not under m_mutex (the login waits for the io thread, where a stop
    // may wait for that mutex): a stop that came before the client had its
    // login is seen here and stops it again; a later one stops it itself,
    // and the request ends with an error.
    dev_http_client_start(*m_client, settings);
    if (!reporting()) {
        m_client->stop();
        return false;
    }

    wj::client_info info;
    info.target = target;
    info.body = request;
    info.https = settings.tls;
    info.set_tag("record_search");
    bool answered = false;
    m_client->post(std::move(info), [&](boost::system::error_code code, boost::system::error_code,
                                        const wj::http_client::response& res) {
        if (code)
            return;
        status = res.result_int();
        body = res.body();
        answered = true;
    });
    m_client->stop();
    if (!answered && net_log_switch(gEnableHttpStatus))
        net_log_print(net_log_warn, net_log_http_cli, "%s record search %s failed\n",
                      net_log_escape(m_device->log_prefix()).c_str(), target);
    return answered;
}

void WJRecordSearchV1Handle::month_failed()
{
    const WJNetQueryRecordFileByMonthParam& b = m_month;
    if (!reporting())
        return;
    if (b.day_callback)
        b.day_callback(nullptr, b.user);
    else if (b.array_callback)
        b.array_callback(nullptr, 0, b.user);
}

void WJRecordSearchV1Handle::day_failed()
{
    const WJNetQueryRecordFileByDayParam& b = m_day;
    if (!reporting())
        return;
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
    unsigned char block[kNoPermissionBlock] = {1};
    callback(block, user);
    return true;
}

}  // namespace

void WJRecordSearchV1Handle::search_month()
{
    const WJNetQueryRecordFileByMonthParam& b = m_month;
    std::vector<std::string> channels;
    std::string request, body;
    unsigned status = 0;
    if (!month_channels(b.channels, m_device->channel_names(), channels) ||
        !month_body(channels, b.begin, b.stream_type, request) ||
        !HttpAPIRequest(kMonthTarget, request, body, status))
        return month_failed();
    if (status == 400 && reporting() && no_permission(b.no_permission, b.user, body))
        return;
    std::vector<RecordDayOutlineRsp> days;
    if (status != 200 || !month_answer(body, b.begin, days))
        return month_failed();
    if (b.day_callback) {
        for (const RecordDayOutlineRsp& day : days) {
            if (!reporting())
                return;
            b.day_callback(&day, b.user);
        }
        if (reporting())
            b.day_callback(nullptr, b.user);
    } else if (b.array_callback && reporting()) {
        b.array_callback(days.empty() ? nullptr : days.data(), static_cast<unsigned>(days.size()), b.user);
    }
}

void WJRecordSearchV1Handle::search_day()
{
    const WJNetQueryRecordFileByDayParam& b = m_day;
    const std::vector<std::string> names = m_device->channel_names();
    std::string request, body;
    unsigned status = 0;
    if (b.channel >= names.size() || names[b.channel].empty() || !day_body(names[b.channel], b, request) ||
        !HttpAPIRequest(kDayTarget, request, body, status))
        return day_failed();
    if (status == 400 && reporting() && no_permission(b.no_permission, b.user, body))
        return;
    const bool new_form = b.answer_kind == 2 || b.answer_kind == 4;
    std::vector<NewRecordDetailRsp> records;
    unsigned skipped = 0;
    if (status != 200 || !day_answer(body, new_form, records, skipped))
        return day_failed();
    if (skipped && net_log_switch(gEnableHttpStatus))
        net_log_print(net_log_warn, net_log_http_cli, "%s record search: %u records without date or time skipped\n",
                      net_log_escape(m_device->log_prefix()).c_str(), skipped);
    if (b.answer_kind <= 2) {
        if (!b.callback.record_callback)
            return;
        for (const NewRecordDetailRsp& r : records) {
            if (!reporting())
                return;
            b.callback.record_callback(&r, b.user);
        }
        if (reporting())
            b.callback.record_callback(nullptr, b.user);
        return;
    }
    if (!b.callback.array_callback || !reporting())
        return;
    // The records at the stride of the asked form.
    const std::size_t stride = new_form ? sizeof(NewRecordDetailRsp) : sizeof(RecordDetailRsp);
    std::vector<unsigned char> array(records.size() * stride);
    for (std::size_t i = 0; i < records.size(); ++i)
        std::memcpy(array.data() + i * stride, &records[i], stride);
    b.callback.array_callback(records.empty() ? nullptr : array.data(), static_cast<unsigned>(records.size()), b.user);
}
