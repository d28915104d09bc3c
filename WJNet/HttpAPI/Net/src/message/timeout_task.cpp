#include "HttpAPI/Net/src/message/timeout_task.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "HttpAPI/Net/src/io/io_service.h"
#include "HttpAPI/Net/src/message/media_reply.h"
#include "HttpAPI/Net/src/io/net_log.h"

namespace WJNetNS {

namespace {

constexpr uint16_t kStatusNoPermission = 50;
constexpr uint16_t kPtzReplySub = 52;
constexpr std::size_t kPtzReplyBytes = 32;
constexpr std::size_t kNoPermissionBlock = 256;
constexpr uint32_t kStatusRecord = 72;

template <class T>
T* as(const void* p)
{
    return static_cast<T*>(const_cast<void*>(p));
}

}  // namespace

conn_media::timeout_task::timeout_task(wj::io_service& io, std::shared_ptr<std::promise<unsigned>> promise,
                                       std::weak_ptr<conn_media> conn, uint32_t seq)
    : m_timer(io.get_io_context()), m_promise(std::move(promise)), m_seq(seq), m_conn(std::move(conn))
{
}

void conn_media::timeout_task::start(unsigned timeout_ms, const void* request, timeout_task_type type,
                                     const MsgHeadWrap& head, std::shared_ptr<query_block> block)
{
    m_block = std::move(block);
    m_request = request;
    m_type = type;
    m_head = head;
    switch (type) {
    case task_remote_test: {
        const auto* r = as<const WJNetRemoteTestParam>(request);
        m_result = r->callback;
        m_user = r->user;
        break;
    }
    case task_picture: {
        const auto* r = as<const WJNetQueryOrDelPictureParam>(request);
        if (r->sub_cmd == 104) {
            m_decoder = decode_records28;
            m_detail = r->list_callback;
        } else if (r->sub_cmd == 105) {
            m_result = r->result_callback;
        }
        m_user = r->user;
        break;
    }
    case task_query_record:
    case task_async_query_record: {
        const auto* r = as<const WJNetQueryRecordParam>(request);
        m_decoder = r->kind == 101 ? decode_records28 : r->kind == 102 ? decode_records12 : decode_none;
        // Each kind goes to its own callback only: a 12-byte outline must
        // never reach a caller that reads 28-byte details.
        if (r->kind == 101)
            m_detail = r->detail_callback;
        else if (r->kind == 102)
            m_outline = r->outline_callback;
        m_user = r->user;
        break;
    }
    case task_query_record_ex:
    case task_new_query_record:
    case task_async_query_record_ex: {
        const auto* r = as<const WJNetQueryRecordParamEx>(request);
        m_decoder = r->kind == 101 ? decode_records28 : r->kind == 102 ? decode_records12 : decode_none;
        // Each kind goes to its own callback only: a 12-byte outline must
        // never reach a caller that reads 28-byte details.
        if (r->kind == 101)
            m_detail = r->detail_callback;
        else if (r->kind == 102)
            m_outline = r->outline_callback;
        m_user = r->user;
        if (type == task_async_query_record_ex)
            m_no_permission = r->no_permission;
        break;
    }
    case task_async_query_json:
    case task_async_set_json: {
        const auto* r = as<const WJNetAsyncParamJsonParam>(request);
        m_result = r->callback;
        m_user = r->user;
        m_keep = r->keep != 0;
        if (type == task_async_set_json)
            m_decoder = decode_status;
        break;
    }
    case task_file_by_month:
    case task_async_file_by_month: {
        const auto* r = as<const WJNetQueryRecordFileByMonthParam>(request);
        m_outline = r->day_callback;
        m_array = r->day_callback ? nullptr : r->array_callback;
        m_decoder = r->day_callback ? decode_records12 : decode_array6;
        m_user = r->user;
        m_no_permission = r->no_permission;
        break;
    }
    case task_file_by_day:
    case task_async_file_by_day: {
        const auto* r = as<const WJNetQueryRecordFileByDayParam>(request);
        static const int kinds[4] = {decode_records28, decode_records48, decode_array5, decode_array7};
        m_decoder = r->answer_kind >= 1 && r->answer_kind <= 4 ? kinds[r->answer_kind - 1] : decode_none;
        if (m_decoder == decode_array5 || m_decoder == decode_array7)
            m_array = r->callback.array_callback;
        else
            m_record = r->callback.record_callback;
        m_user = r->user;
        m_no_permission = r->no_permission;
        break;
    }
    default:
        break;
    }
    if (!m_promise)
        return;
    m_timer_armed = true;
    m_timer_pending = true;
    m_timer.expires_after(std::chrono::milliseconds(timeout_ms));
    auto self = shared_from_this();
    m_timer.async_wait([self](const boost::system::error_code& e) { self->on_timeout(e); });
}

void conn_media::timeout_task::answer(unsigned value)
{
    if (m_promise) {
        m_promise->set_value(value);
        m_promise.reset();
    }
}

void conn_media::timeout_task::on_timeout(const boost::system::error_code& error)
{
    m_timer_pending = false;
    if (error)
        return;
    m_timer_armed = false;
    if (m_done)
        return;
    m_done = true;
    answer(0);
    if (auto conn = m_conn.lock())
        conn->forget_sync(m_seq);
}

void conn_media::timeout_task::cancel_timer()
{
    if (m_timer_armed && m_timer_pending) {
        m_timer.cancel();
        m_timer_pending = false;
    }
}

void conn_media::timeout_task::cancel()
{
    if (!m_done) {
        m_done = true;
        if (is_async())
            dispatch(nullptr, 0, 0);
        else
            answer(0);
    }
    cancel_timer();
}

void conn_media::timeout_task::record_out(const void* record)
{
    if (!m_user)
        return;
    if (m_detail)
        m_detail(static_cast<const RecordDetailRsp*>(record), m_user);
    else if (m_outline)
        m_outline(static_cast<const RecordDayOutlineRsp*>(record), m_user);
    else if (m_record)
        m_record(record, m_user);
}

void conn_media::timeout_task::records(std::size_t R, const uint8_t* data, std::size_t length)
{
    split_records(data, length, R, [this](const void* record) { record_out(record); });
}

void conn_media::timeout_task::ParamCallbackEx(const void* block, void* user, unsigned size)
{
    auto* task = static_cast<timeout_task*>(user);
    const auto* r = as<const WJNetQueryParamParamEx>(task->m_request);
    if (r->buffer)
        std::memcpy(r->buffer, block, std::min(size, r->size));
}

void conn_media::timeout_task::ListParamCallbackEx(const void* element, void* user)
{
    auto* task = static_cast<timeout_task*>(user);
    const auto* r = as<const WJNetQueryParamParamEx>(task->m_request);
    if (!r->list || task->m_list_filled >= r->list_capacity)
        return;
    std::memcpy(static_cast<uint8_t*>(r->list) + static_cast<std::size_t>(task->m_list_filled) * r->list_element_size,
                element, r->list_element_size);
    ++task->m_list_filled;
}

void conn_media::timeout_task::on_reply(const media_message& message, bool& remove)
{
    if (m_done) {
        cancel_timer();
        return;
    }
    m_done = true;
    remove = true;
    // The caller's block stays held while the reply reaches it.
    std::unique_lock<std::mutex> hold;
    if (m_block)
        hold = std::unique_lock<std::mutex>(m_block->mutex);
    const uint16_t status = message.head.status;
    if (m_block && !m_block->request) {
        answer(0);  // the caller gave up: its record is no longer there
    } else if (status != 0 && !is_async()) {
        answer(status == kStatusNoPermission ? 2 : 0);
    } else {
        const bool ok = decode(message);
        if (!is_async())
            answer(ok ? 1 : 0);
        else {
            const uint16_t main = m_head.main_cmd;
            if (main == 309 || main == 331 || main == 374 || (main == 429 && !m_keep))
                remove = false;
        }
    }
    if (!remove)
        m_done = false;
    cancel_timer();
}

bool conn_media::timeout_task::decode(const media_message& message)
{
    const uint8_t* body = message.body;
    const std::size_t n = message.body_length;
    const uint16_t code = m_head.sub_cmd;
    switch (m_type) {
    case task_ptz:
        if (message.head.sub_cmd == kPtzReplySub && m_request)
            std::memcpy(as<uint8_t>(m_request) + 4, body, std::min(n, kPtzReplyBytes));
        return true;
    case task_req_control: {
        const auto* r = as<const WJNetReqControlParam>(m_request);
        if (r->reply && n)
            std::memcpy(r->reply, body, std::min<std::size_t>(n, r->reply_size));
        return true;
    }
    case task_query_param: {
        const auto* r = as<const WJNetQueryParamParam>(m_request);
        const bool keep = r->type == kKeepSizeWords;
        std::function<void(const void*, uint32_t)> block;
        std::function<void(const void*)> element;
        if (r->callback)
            block = [r](const void* b, uint32_t size) { r->callback(b, r->user, size); };
        if (r->list_callback)
            element = [r](const void* e) { r->list_callback(e, r->user); };
        if (net_log_switch(gEnableFrameData))
            net_log_write("---get paramters paramSize=%d listParamSize=%d\n", static_cast<int>(r->size),
                          static_cast<int>(r->list_element_size));
        const bool ok = parse_param_reply(body, n, r->size, r->list_element_size, keep, block, element);
        if (ok && net_log_switch(gEnableFrameData))
            net_log_write(r->list_callback ? "*****get paramters true\n" : "---get paramters true\n");
        return ok;
    }
    case task_query_param_ex: {
        const auto* r = as<const WJNetQueryParamParamEx>(m_request);
        const bool keep = r->type == kKeepSizeWords;
        std::function<void(const void*, uint32_t)> block;
        std::function<void(const void*)> element;
        if (r->buffer)
            block = [this](const void* b, uint32_t size) { ParamCallbackEx(b, this, size); };
        if (r->list)
            element = [this](const void* e) { ListParamCallbackEx(e, this); };
        return parse_param_reply(body, n, r->size, r->list_element_size, keep, block, element);
    }
    case task_query_temporary: {
        const auto* r = as<const WJNetQueryTemporaryParamParam>(m_request);
        if (net_log_switch(gEnableFrameData))
            net_log_write("---get paramters paramSize=%d\n", static_cast<int>(r->reply_size));
        if (n == 0)
            return true;
        if (r->raw) {
            // A destination of unknown size gets nothing.
            if (r->reply) {
                if (r->reply_size)
                    std::memcpy(r->reply, body, std::min<std::size_t>(n, r->reply_size));
            } else if (r->callback) {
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
    case task_query_record:
    case task_query_record_ex:
        if (code == 102)
            return records(12, body, n), true;
        if (code == 101)
            return records(28, body, n), true;
        return false;
    case task_new_query_record:
        if (code == 102)
            return records(12, body, n), true;
        if (code == 101)
            return records(48, body, n), true;
        return false;
    case task_file_by_month:
        return records(12, body, n), true;
    case task_file_by_day:
        if (m_decoder == decode_records48)
            return records(48, body, n), true;
        if (m_decoder == decode_records28)
            return records(28, body, n), true;
        return false;
    case task_set_param:
    case task_set_param_ex:
    case task_set_json:
        return true;
    case task_query_json: {
        const auto* r = as<const WJNetParamJsonParam>(m_request);
        const std::string text(reinterpret_cast<const char*>(body), n);
        if (r->callback)
            r->callback(text.c_str(), static_cast<unsigned>(text.size()), r->user);
        return true;
    }
    case task_async_query_json: {
        const std::string text(reinterpret_cast<const char*>(body), n);
        dispatch(reinterpret_cast<const uint8_t*>(text.c_str()), text.size(), message.head.status);
        return true;
    }
    case task_remote_test:
    case task_picture:
    case task_async_query_record:
    case task_async_query_record_ex:
    case task_async_set_json:
    case task_async_file_by_month:
    case task_async_file_by_day:
        dispatch(body, n, message.head.status);
        return true;
    case task_simple_cmd:
        break;
    }
    return false;
}

void conn_media::timeout_task::dispatch(const uint8_t* data, std::size_t length, uint16_t status)
{
    if (status == kStatusNoPermission && m_no_permission) {
        uint8_t block[kNoPermissionBlock] = {1};
        m_no_permission(block, m_user);
    }
    const uint16_t sub = m_head.sub_cmd;
    // Arrays reach the caller at the stride of the record it asked for,
    // whatever size the device's records have.
    const auto array_out = [this, data, length] {
        const std::size_t R = m_decoder == decode_array5 ? 28 : m_decoder == decode_array7 ? 48 : 12;
        normalised_array(data, length, R, [this](const void* records, unsigned count) {
            if (m_array && m_user)
                m_array(records, count, m_user);
        });
    };
    if (sub == 101 || sub == 104 || sub == 106) {
        switch (m_decoder) {
        case decode_records28:
            return records(28, data, length);
        case decode_records48:
            return records(48, data, length);
        case decode_array5:
        case decode_array7:
            return array_out();
        default:
            break;
        }
    } else if (sub == 102) {
        if (m_decoder == decode_array6)
            return array_out();
        if (m_decoder == decode_records12)
            return records(12, data, length);
    } else if (sub == 105) {
        if (m_result)
            m_result(status, reinterpret_cast<const char*>(data), static_cast<unsigned>(length), m_user);
        return;
    }
    if (!m_result)
        return;
    const uint16_t main = m_head.main_cmd;
    if (main == 429) {
        if (m_decoder == decode_status)
            m_result(status == 0 ? 1 : 0, reinterpret_cast<const char*>(data), static_cast<unsigned>(length), m_user);
        else
            m_result(main, reinterpret_cast<const char*>(data), static_cast<unsigned>(length), m_user);
        return;
    }
    if (main == 367) {
        uint8_t record[kStatusRecord] = {};
        wjmsg::put_u32(record, kStatusRecord);
        wjmsg::put_u32(record + 4, status);
        m_result(367, reinterpret_cast<const char*>(record), kStatusRecord, m_user);
        return;
    }
    if (sub == 723) {
        // The joined chunks live in this buffer until the callback returns.
        std::vector<uint8_t> joined;
        if (data && length && join_remote_test_chunks(data, length, joined) && !joined.empty())
            m_result(723, reinterpret_cast<const char*>(joined.data()), static_cast<unsigned>(joined.size()), m_user);
        else
            m_result(723, nullptr, 0, m_user);
        return;
    }
    m_result(main, reinterpret_cast<const char*>(data), static_cast<unsigned>(length), m_user);
}

}  // namespace WJNetNS
