#pragma once
// One pending request of the binary connection, keyed by the sequence
// number of its request message. A synchronous task answers its caller's
// promise exactly once (reply, time-out, or the connection's failure or
// stop); an asynchronous task hands every reply to the request's callbacks
// until a reply completes it, it is stopped, or the connection ends.
//
// Threads: everything runs on the connection's io thread. The time-out
// handler holds a strong reference to its task and a weak one to the
// connection, so a connection that is gone is not touched. A reply is
// handled under the caller's query_block mutex (taken alone), so the
// caller's callbacks run under it; a caller that gave up has emptied the
// block and its reply is answered 0 without touching the caller's record.
#include <boost/asio/steady_timer.hpp>

#include "WJNet.h"
#include "HttpAPI/Net/src/message/conn_media.h"
#include "HttpAPI/Net/src/message/media_request.h"

namespace WJNetNS {

class conn_media::timeout_task : public std::enable_shared_from_this<conn_media::timeout_task> {
public:
    // promise null: an asynchronous task.
    timeout_task(wj::io_service& io, std::shared_ptr<std::promise<unsigned>> promise, std::weak_ptr<conn_media> conn,
                 uint32_t seq);

    // Keeps the request and what its kind's replies need; arms the timer
    // of a synchronous task (timeout_ms). With a block, the request's
    // record, callbacks and user data are used only while the block holds
    // it.
    void start(unsigned timeout_ms, const void* request, const media_request_kind& kind, const MsgHeadWrap& head,
               std::shared_ptr<query_block> block = nullptr);
    // Handles a reply; remove tells the connection to forget the task.
    void on_reply(const media_message& message, bool& remove);
    // The connection fails or stops: an asynchronous task gets (no data, 0,
    // status 0), a synchronous one answers 0.
    void cancel();

    bool is_async() const { return !m_promise; }
    bool done() const { return m_done; }

private:
    void answer(unsigned value);
    void on_timeout(const boost::system::error_code& error);
    void cancel_timer();

    bool m_done = false;
    bool m_timer_armed = false;
    boost::asio::steady_timer m_timer;
    bool m_timer_pending = false;
    std::shared_ptr<std::promise<unsigned>> m_promise;
    uint32_t m_seq;
    std::weak_ptr<conn_media> m_conn;
    std::shared_ptr<query_block> m_block;  // the caller's block, when it may give up
    const media_request_kind* m_kind = nullptr;
    media_reply_state m_state;
};

}  // namespace WJNetNS
