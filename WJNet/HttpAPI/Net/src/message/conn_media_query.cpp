// The pending requests of the binary connection: sending a request of the
// device services as its kind encodes it, keeping it as a timeout_task
// under the sequence number of its message, and handing replies to it.
#include <vector>

#include "HttpAPI/Net/src/message/conn_media.h"
#include "HttpAPI/Net/src/message/media_request.h"
#include "HttpAPI/Net/src/message/timeout_task.h"

namespace WJNetNS {

void conn_media::query(std::shared_ptr<std::promise<unsigned>> promise, const void* request, uint16_t main_cmd,
                       timeout_task_type type, uint32_t extra, std::shared_ptr<query_block> block)
{
    if (!promise)
        return;
    if (m_state != state_logged_in || m_stopped || !socket_open()) {
        promise->set_value(0);
        return;
    }
    const media_request_kind* kind = media_request_kind_of(type);
    media_request built;
    if (!kind || !build_media_request(request, type, extra, built)) {
        promise->set_value(0);
        return;
    }
    MsgHeadWrap head;
    head.main_cmd = main_cmd;
    head.sub_cmd = built.sub_cmd;
    wj::buffer out;
    uint32_t seq = 0;
    if (pack(head, nullptr, 0, built.body.data(), built.body.size(), out, &seq) != 0) {
        promise->set_value(0);
        return;
    }
    head.seq = seq;
    head.length = static_cast<uint32_t>(built.body.size());
    if (kind->answer == media_request_kind::once_sent) {
        write(std::move(out));
        promise->set_value(1);
        return;
    }
    if (kind->answer == media_request_kind::by_request_id) {
        auto task = std::make_shared<timeout_task>(m_io, nullptr, weak(), seq);
        task->start(0, request, *kind, head);
        m_async_tasks[seq] = task;
        write(std::move(out));
        promise->set_value(seq);
        return;
    }
    auto task = std::make_shared<timeout_task>(m_io, std::move(promise), weak(), seq);
    task->start(built.timeout_ms, request, *kind, head, std::move(block));
    m_sync_tasks[seq] = task;
    write(std::move(out));
}

void conn_media::remote_test_stop(uint32_t id, const WJNetRemoteTestParam* stop_request)
{
    m_async_tasks.erase(id);
    if (!stop_request || m_state != state_logged_in || m_stopped || !socket_open())
        return;
    // The stop message carries a zero-filled body of the length its head
    // states, so that the device reads exactly one message.
    if (stop_request->length > wjmsg::kMaxBody)
        return;
    const std::vector<uint8_t> body(stop_request->length, 0);
    queue_message(stop_request->type, 0, body.data(), body.size());
}

bool conn_media::on_sync_reply(const media_message& message)
{
    if (m_stopped || m_owner.expired())
        return false;
    const auto it = m_sync_tasks.find(message.head.seq);
    if (it == m_sync_tasks.end())
        return false;
    const std::shared_ptr<timeout_task> task = it->second;
    m_sync_tasks.erase(it);
    bool remove = true;
    task->on_reply(message, remove);
    return true;
}

void conn_media::on_async_reply(const media_message& message)
{
    if (m_stopped || m_owner.expired())
        return;
    const auto it = m_async_tasks.find(message.head.seq);
    if (it == m_async_tasks.end())
        return;
    const std::shared_ptr<timeout_task> task = it->second;
    bool remove = true;
    task->on_reply(message, remove);
    if (remove)
        m_async_tasks.erase(message.head.seq);
}

void conn_media::forget_sync(uint32_t seq) { m_sync_tasks.erase(seq); }

void conn_media::cancel_tasks()
{
    // Callbacks may reach this connection again: work on copies.
    auto sync = std::move(m_sync_tasks);
    auto async = std::move(m_async_tasks);
    m_sync_tasks.clear();
    m_async_tasks.clear();
    for (auto& entry : sync)
        entry.second->cancel();
    for (auto& entry : async)
        entry.second->cancel();
}

}  // namespace WJNetNS
