/*
 * Tracks one pending request on the binary connection until a reply, a time-out or a cancel ends
 * it. start stores the request's kind and reply state and, for a synchronous task (one with a
 * promise), arms a one-shot timer whose handler keeps the task alive. on_reply, on_timeout and
 * cancel all check and set m_done, so a later time-out or cancel does nothing once the task is
 * complete. answer sets the promise at most once, and the two timer flags let cancel_timer cancel
 * only a wait that is still queued.
 */
#include "HttpAPI/Net/src/message/timeout_task.h"

#include <cstdint>

#include "HttpAPI/Net/src/io/io_service.h"

namespace WJNetNS {

// A null promise makes the task asynchronous (is_async), which changes how replies, time-outs and
// cancels are answered.
conn_media::timeout_task::timeout_task(wj::io_service& io, std::shared_ptr<std::promise<unsigned>> promise,
                                       std::weak_ptr<conn_media> conn, uint32_t seq)
    : m_timer(io.get_io_context()), m_promise(std::move(promise)), m_seq(seq), m_conn(std::move(conn))
{
}

void conn_media::timeout_task::start(unsigned timeout_ms, const void* request, const media_request_kind& kind,
                                     const MsgHeadWrap& head, std::shared_ptr<query_block> block)
{
    m_block = std::move(block);
    m_kind = &kind;
    m_state.request = request;
    m_state.head = head;
    // The kind may bind request data into m_state before any reply arrives; kinds without bind
    // skip this step.
    if (kind.bind)
        kind.bind(request, m_state);
    // An asynchronous task gets no time-out, so only a reply or a cancel ends it.
    if (!m_promise)
        return;
    m_timer_armed = true;
    m_timer_pending = true;
    m_timer.expires_after(std::chrono::milliseconds(timeout_ms));
    // The handler holds a strong reference, so the task lives at least until its wait completes or
    // is cancelled.
    auto self = shared_from_this();
    m_timer.async_wait([self](const boost::system::error_code& e) { self->on_timeout(e); });
}

void conn_media::timeout_task::answer(unsigned value)
{
    if (m_promise) {
        // Resetting after set_value turns a second answer into a no-op rather than a second
        // set_value, which std::promise rejects with future_error.
        m_promise->set_value(value);
        m_promise.reset();
    }
}

void conn_media::timeout_task::on_timeout(const boost::system::error_code& error)
{
    m_timer_pending = false;
    // A wait cancelled by cancel_timer arrives with an error; only the pending flag is cleared, so
    // nothing is answered.
    if (error)
        return;
    m_timer_armed = false;
    if (m_done)
        return;
    m_done = true;
    // A time-out answers 0 and asks the connection, if it still exists, to forget this sequence
    // number.
    answer(0);
    if (auto conn = m_conn.lock())
        conn->forget_sync(m_seq);
}

void conn_media::timeout_task::cancel_timer()
{
    // Cancel only while a wait is still queued; once the handler has run there is nothing left to
    // cancel.
    if (m_timer_armed && m_timer_pending) {
        m_timer.cancel();
        m_timer_pending = false;
    }
}

void conn_media::timeout_task::cancel()
{
    if (!m_done) {
        m_done = true;
        // An asynchronous task learns of the cancel through its reply callbacks, with no data,
        // length 0 and status 0.
        if (is_async())
            deliver_async_reply(m_state, nullptr, 0, 0);
        else
            answer(0);
    }
    cancel_timer();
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
    // Without a block no lock is taken, and the reply is handled unguarded.
    if (m_block)
        hold = std::unique_lock<std::mutex>(m_block->mutex);
    const uint16_t status = message.head.status;
    if (m_block && !m_block->request) {
        answer(0);  // the caller gave up: its record is no longer there
    } else if (status != 0 && !is_async()) {
        answer(status == kStatusNoPermission ? 2 : 0);
    } else {
        const bool ok = m_kind->decode(m_state, message);
        if (!is_async())
            answer(ok ? 1 : 0);
        else {
            // An asynchronous task whose main command is 309, 331 or 374, or 429 without keep,
            // stays registered after this reply so that further replies reach it.
            const uint16_t main = m_state.head.main_cmd;
            if (main == 309 || main == 331 || main == 374 || (main == 429 && !m_state.keep))
                remove = false;
        }
    }
    // A task that stays registered is reopened so its next reply is handled. The timer is
    // cancelled in either case.
    if (!remove)
        m_done = false;
    cancel_timer();
}

}  // namespace WJNetNS
