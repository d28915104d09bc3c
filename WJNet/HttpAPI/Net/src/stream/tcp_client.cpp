/*
 * Drives one TCP media connection on a single io thread. start_in_loop arms the deadline timer and
 * resolves, handle_resolve connects, and start_session serves as both the connect completion (n ==
 * -1) and the read completion: it sends the packer's first message, then loops reads into the
 * unpacker. Writes go out one queued buffer at a time through handle_send, while a periodic tick
 * in handle_read_write_timer counts read idle, write busy and heartbeat time. Every failure path
 * ends in stop_in_loop, which cancels what is pending and finishes only when no operation is
 * outstanding; it then reports closed, resets the session, wakes stop_sync callers and may
 * schedule a reconnect.
 */
#include "HttpAPI/Net/src/stream/tcp_client.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>

#include "WJTiming.h"
#include "HttpAPI/Net/src/io/io_service_pool.h"
#include "HttpAPI/Net/src/io/net_log.h"

namespace wj {

namespace {

// Longest stop reason handle_error passes on; longer texts are cut to this length.
constexpr std::size_t kMaxStopText = 255;

// Maps a stream kind to its global log switch; any other kind has none, and log_enabled then lets
// every line through.
const unsigned char* switch_of(int kind)
{
    switch (kind) {
    case net_log_live:
        return &gEnablePreviewStatus;
    case net_log_remote:
        return &gEnableRecordPlayStatus;
    case net_log_download:
        return &gEnableDownloadRecordStatus;
    case net_log_talk:
        return &gEnableDualtalkStatus;
    default:
        return nullptr;
    }
}

}  // namespace

tcp_client::tcp_client(int kind)
    : m_kind(kind),
      m_io(io_service_pool::instance().get_io_service()),
      m_resolver(m_io.get_io_context()),
      m_socket(m_io.get_io_context()),
      m_deadline(m_io.get_io_context()),
      m_rw_timer(m_io.get_io_context())
{
}

tcp_client::~tcp_client() { log(net_log_info, "<~tcp_client>"); }

// True only on a thread that is running this client's io context, as the asio executor reports it.
bool tcp_client::on_io_thread() const { return m_io.get_io_context().get_executor().running_in_this_thread(); }

bool tcp_client::log_enabled() const
{
    const unsigned char* s = switch_of(m_kind);
    return !s || net_log_switch(*s);
}

void tcp_client::log(int level, const char* format, ...) const
{
    if (!log_enabled())
        return;
    // vsnprintf truncates a longer text to 1023 characters plus the terminator.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    net_log_print(level, m_kind, "[%s ch:%d this:%p] %s", m_log_prefix.c_str(), m_channel,
                  static_cast<const void*>(this), text);
}

void tcp_client::set_server(const std::string& host, const std::string& log_prefix, int port, int channel,
                            bool auto_reconnect)
{
    m_host = host;
    // An empty prefix falls back to the host, so log lines still name the device.
    m_log_prefix = log_prefix.empty() ? host : log_prefix;
    m_port = port;
    m_channel = channel;
    m_auto_reconnect = auto_reconnect;
}

void tcp_client::start()
{
    log(net_log_info, "<start>");
    // The lambda holds a shared reference, so the client outlives the queued start;
    // shared_from_this needs the client to be owned by a shared_ptr already.
    std::shared_ptr<tcp_client> self = shared_from_this();
    // dispatch runs the lambda inline when already on the io thread and queues it otherwise.
    boost::asio::dispatch(m_io.get_io_context(), [self] { self->start_in_loop(); });
}

void tcp_client::stop(const char* msg)
{
    log(net_log_info, "<stop_async> begin, msg:%s", msg ? msg : "null");
    // Both flags are set before the dispatch, so send_from_outside and a start still queued see
    // the stop at once; m_stop_requested also keeps stop_in_loop from scheduling a reconnect.
    m_stop_requested = true;
    m_stopped = true;
    std::shared_ptr<tcp_client> self = shared_from_this();
    boost::asio::dispatch(m_io.get_io_context(), [self] { self->stop_in_loop(nullptr); });
}

void tcp_client::stop_sync(const char* msg)
{
    if (io_service::on_any_thread()) {
        // Waiting here would wait for this very thread, or make one io
        // thread wait for another.
        log(net_log_warn, "<stop_sync> on an io thread, stopping asynchronously, msg:%s", msg ? msg : "null");
        stop(msg);
        return;
    }
    log(net_log_info, "<stop_sync> begin, msg:%s", msg ? msg : "null");
    m_stop_requested = true;
    m_stopped = true;
    // The waiter lives on this stack; it is registered under m_stop_mutex, and the stop_in_loop
    // run that finishes the stop sets its done flag before waking this thread.
    stop_waiter waiter;
    const bool ran = m_io.sync([this, &waiter] {
        {
            std::lock_guard<std::mutex> lock(m_stop_mutex);
            m_stop_waiters.push_back(&waiter);
        }
        stop_in_loop(nullptr);
    });
    if (!ran) {
        // No io thread runs: nothing of this client can be running either,
        // and posted work would wait for a restart. Stop it here.
        log(net_log_warn, "<stop_sync> io service not running, stopping directly");
        stop_in_loop(nullptr);
        std::lock_guard<std::mutex> lock(m_stop_mutex);
        // Takes the waiter out if it was registered, so no pointer to this stack object stays in
        // the list.
        for (auto it = m_stop_waiters.begin(); it != m_stop_waiters.end(); ++it)
            if (*it == &waiter) {
                m_stop_waiters.erase(it);
                break;
            }
        log(net_log_info, "<stop_sync> end");
        return;
    }
    std::unique_lock<std::mutex> lock(m_stop_mutex);
    // Waits until stop_in_loop marks this waiter done; the predicate covers spurious wakeups and a
    // notify that came before the wait.
    m_stop_cond.wait(lock, [&waiter] { return waiter.done; });
    lock.unlock();
    log(net_log_info, "<stop_sync> end");
}

int tcp_client::send_from_outside(const char* data, int length)
{
    // Checked off the io thread through the atomics; a stop that lands after this check is caught
    // again inside the dispatched lambda.
    if (m_stopped || !m_socket_open)
        return -1;
    if (!data || length <= 0)
        return -2;
    // The caller's bytes are copied into an owned buffer, since the lambda may run after this call
    // returns.
    buffer frame;
    const int appended = frame.append(data, static_cast<std::size_t>(length));
    if (appended != 0)
        return appended;
    std::shared_ptr<tcp_client> self = shared_from_this();
    // The frame is moved into the lambda; mutable lets it be moved on into send_media_data.
    boost::asio::dispatch(m_io.get_io_context(), [self, frame = std::move(frame)]() mutable {
        if (!self->stop_requested())
            self->send_media_data(std::move(frame));
    });
    return 0;
}

void tcp_client::push_send(buffer&& message)
{
    m_send_queue.push_back(std::move(message));
    // While a write is outstanding, the new message goes out from that write's completion; n = -1
    // tells handle_send that nothing was just written, so it pops nothing.
    if (!m_sending)
        handle_send(boost::system::error_code(), -1);
}

// 0 sets the expiry to time_point::max, so a pending wait never fires on its own. Setting any
// expiry aborts a pending wait, which is how handle_async_timer learns of a new deadline.
void tcp_client::set_deadline(unsigned ms)
{
    if (ms)
        m_deadline.expires_after(std::chrono::milliseconds(ms));
    else
        m_deadline.expires_at(steady::time_point::max());
}

void tcp_client::wait_deadline(bool reconnect)
{
    // Marks the wait as outstanding, so stop_in_loop cancels it and waits for its completion
    // before finishing.
    m_deadline_pending = true;
    std::shared_ptr<tcp_client> self = shared_from_this();
    // One timer serves both the connect deadline and the reconnect delay; reconnect picks which
    // handler gets the completion.
    if (reconnect)
        m_deadline.async_wait([self](const boost::system::error_code& e) { self->handle_reconnect(e); });
    else
        m_deadline.async_wait([self](const boost::system::error_code& e) { self->handle_async_timer(e); });
}

void tcp_client::arm_read_write_timer()
{
    m_rw_pending = true;
    // The tick length is read from the timing settings anew at each arm.
    m_rw_timer.expires_after(std::chrono::milliseconds(wj_timing().stream_tick_ms.load()));
    std::shared_ptr<tcp_client> self = shared_from_this();
    m_rw_timer.async_wait([self](const boost::system::error_code& e) { self->handle_read_write_timer(e); });
}

void tcp_client::start_in_loop()
{
    // A stop that came before the start leaves the client alone.
    if (m_stop_requested)
        return;
    // Lets the closed status be reported once more for this new attempt.
    m_closed_reported = false;
    // The resolve deadline; handle_resolve moves it to the connect time-out, and start_session
    // lifts it once connected.
    set_deadline(wj_timing().stream_resolve_timeout_ms.load());
    wait_deadline(false);
    resolve();
}

void tcp_client::resolve()
{
    // Tells stop_in_loop a resolve or connect is outstanding, so it cancels the resolver and waits
    // for this completion.
    m_connecting = true;
    handle_connect_status(status_resolving);
    std::shared_ptr<tcp_client> self = shared_from_this();
    m_resolver.async_resolve(m_host, std::to_string(m_port),
                             [self](const boost::system::error_code& e,
                                    const boost::asio::ip::tcp::resolver::results_type& results) {
                                 self->handle_resolve(e, results);
                             });
}

void tcp_client::handle_resolve(const boost::system::error_code& error,
                                const boost::asio::ip::tcp::resolver::results_type& results)
{
    // Cleared first, so a stop_in_loop run from here does not wait on this finished resolve.
    m_connecting = false;
    if (error || m_stopped) {
        handle_error(error, "resolve error");
        return;
    }
    m_connecting = true;
    set_deadline(wj_timing().stream_connect_timeout_ms.load());
    handle_connect_status(status_connecting);
    std::shared_ptr<tcp_client> self = shared_from_this();
    // async_connect tries each resolved endpoint in turn; the -1 passed on marks this as the
    // connect completion for start_session.
    boost::asio::async_connect(m_socket, results,
                               [self](const boost::system::error_code& e, const boost::asio::ip::tcp::endpoint&) {
                                   self->start_session(e, -1);
                               });
}

void tcp_client::start_session(const boost::system::error_code& error, long long n)
{
    // On the connect completion the deadline is lifted, leaving read, write and heartbeat
    // supervision to the tick timer.
    if (n == -1) {
        m_connecting = false;
        set_deadline(0);
    }
    // No read is outstanding on entry in either role, and the idle count restarts on every
    // completion.
    m_reading = false;
    m_read_idle_ms = 0;
    if (error || m_stopped) {
        // A completion that raced with a stop ends the session as well.
        handle_error(error, "start session error");
        return;
    }
    // step_first holds only for the first pass of a connection; reset_session restores it.
    if (m_step == step_first) {
        m_socket_open = true;
        handle_connect_status(status_connected);
        buffer first;
        // A nonzero packer result ends the connection before anything is written.
        if (packer(first) != 0) {
            stop_in_loop("packer error");
            return;
        }
        // An empty first message is not queued.
        if (first.readable())
            push_send(std::move(first));
        arm_read_write_timer();
        log(net_log_info, "begin while, stopped:%d, socket_open:%d", m_stopped ? 1 : 0, m_socket.is_open() ? 1 : 0);
    } else if (n > 0) {
        m_unanswered_heartbeats = 0;
        // The bytes just read join the buffer's content before the unpacker sees it.
        m_recv.commit(static_cast<std::size_t>(n));
        if (unpacker(m_recv.bytes()) != 0) {
            stop_in_loop("unpacker error");
            return;
        }
    }
    // Checked after the unpacker as well, which may have stopped the client or closed the socket.
    if (m_stopped || !m_socket.is_open()) {
        log(net_log_info, "end while, stopped:%d, socket_open:%d", m_stopped ? 1 : 0, m_socket.is_open() ? 1 : 0);
        m_step = step_ended;
        // The read loop ends here; the stop must still run its last step.
        stop_in_loop(nullptr);
        return;
    }
    // Makes room before each read (see m_recv); a failure ends the session.
    if (m_recv.prepare() != 0) {
        stop_in_loop("resize recv buffer error");
        return;
    }
    m_reading = true;
    m_step = step_reading;
    std::shared_ptr<tcp_client> self = shared_from_this();
    m_socket.async_read_some(boost::asio::buffer(m_recv.write_ptr(), m_recv.free_space()),
                             [self](const boost::system::error_code& e, std::size_t bytes) {
                                 self->start_session(e, static_cast<long long>(bytes));
                             });
}

// The error code is ignored; the clock is compared with the expiry instead. Example: with a 5000
// ms resolve deadline, moving to the connect deadline aborts the wait, now is before the new
// expiry and the wait is re-armed. Once connected the expiry is time_point::max, so the wait stays
// pending until a stop cancels it.
void tcp_client::handle_async_timer(const boost::system::error_code&)
{
    m_deadline_pending = false;
    // After a stop the completion runs stop_in_loop again, which finishes if this was the last
    // outstanding operation.
    if (m_stopped) {
        stop_in_loop("async_timer stopped");
        return;
    }
    if (steady::now() >= m_deadline.expiry()) {
        stop_in_loop("handle_async_timer time_out");
        return;
    }
    wait_deadline(false);
}

void tcp_client::handle_read_write_timer(const boost::system::error_code&)
{
    m_rw_pending = false;
    if (m_stopped) {
        stop_in_loop("read_write_timer stopped");
        return;
    }
    // A completion before the expiry counts no tick and only re-arms.
    if (steady::now() < m_rw_timer.expiry()) {
        log(net_log_warn, "<handle_read_deadline_timer>, time out");
        arm_read_write_timer();
        return;
    }
    const WJTimingSettings& timing = wj_timing();
    const std::uint32_t tick = timing.stream_tick_ms.load();
    // A tick is added to read idle time only while a read is outstanding, and to write busy time
    // only while a write is.
    if (m_reading)
        m_read_idle_ms += tick;
    if (m_sending)
        m_write_busy_ms += tick;
    m_heartbeat_ms += tick;
    if (m_read_idle_ms > timing.stream_read_timeout_ms.load()) {
        m_read_idle_ms = 0;
        // Past the read time-out the stream survives only while a read is pending, a heartbeat has
        // been sent and no more than 2 are unanswered. Example: 3 heartbeats written with no byte
        // read since gives 3 > 2, and the client stops.
        if (!m_reading || !m_heartbeat_sent || m_unanswered_heartbeats > 2) {
            stop_in_loop("read timer time out");
            return;
        }
        if (m_unanswered_heartbeats == 2)
            log(net_log_warn, "<handle_read_deadline_timer>, recevie timeout:%d", m_unanswered_heartbeats);
    }
    // handle_send zeroes this count at every completion, so only one write that stays outstanding
    // past the write time-out stops the client.
    if (m_write_busy_ms > timing.stream_write_timeout_ms.load()) {
        m_write_busy_ms = 0;
        stop_in_loop("write timer time out");
        return;
    }
    if (m_heartbeat_ms > timing.stream_heartbeat_interval_ms.load()) {
        m_heartbeat_ms = 0;
        // A heartbeat is packed only when nothing waits to be sent; the interval restarts even
        // when one is skipped.
        if (m_send_queue.empty()) {
            buffer heartbeat;
            if (packer_heat_beat(heartbeat) != 0) {
                stop_in_loop("heat_beat timer packer error");
                return;
            }
            if (heartbeat.readable()) {
                // Flag 1 lets handle_send count this message as a heartbeat once it is written.
                heartbeat.set_flag(1);
                push_send(std::move(heartbeat));
            }
        }
    }
    arm_read_write_timer();
}

void tcp_client::handle_reconnect(const boost::system::error_code&)
{
    m_deadline_pending = false;
    if (m_stopped) {
        stop_in_loop("reconnect timer stopped");
        return;
    }
    // A completion before the delay has passed goes through stop_in_loop instead of starting
    // again.
    if (steady::now() < m_deadline.expiry()) {
        stop_in_loop("handle_reconnect canceled");
        return;
    }
    log(net_log_info, "<handle_reconnect>");
    // A full new attempt: resolve deadline, resolve, connect and first message.
    start_in_loop();
}

void tcp_client::handle_send(const boost::system::error_code& error, long long n)
{
    // Also entered with n = -1 from push_send to start a write when none completed.
    m_sending = false;
    m_write_busy_ms = 0;
    if (error || m_stopped || !m_socket.is_open()) {
        handle_error(error, "send error");
        return;
    }
    if (n != -1) {
        // The front is the message whose write just finished, so its flag is read before it is
        // popped.
        const bool heartbeat = !m_send_queue.empty() && m_send_queue.front().flag() != 0;
        if (!m_send_queue.empty())
            m_send_queue.pop_front();
        if (heartbeat) {
            ++m_unanswered_heartbeats;
            m_heartbeat_sent = true;
        }
    }
    // With nothing left, m_sending stays false and the next push_send starts a write.
    if (m_send_queue.empty())
        return;
    m_sending = true;
    // The front stays queued until its write completes, which keeps its bytes alive for
    // async_write.
    const buffer& front = m_send_queue.front();
    std::shared_ptr<tcp_client> self = shared_from_this();
    boost::asio::async_write(m_socket, boost::asio::buffer(front.read_ptr(), front.readable()),
                             [self](const boost::system::error_code& e, std::size_t bytes) {
                                 self->handle_send(e, static_cast<long long>(bytes));
                             });
}

void tcp_client::handle_error(const boost::system::error_code& error, const char* reason)
{
    // Builds "error text<--->reason", cut to kMaxStopText characters; stop_in_loop uses the text
    // only within this call.
    std::string text = error ? error.message() : std::string("null");
    text += "<--->";
    text += reason ? reason : "null";
    if (text.size() > kMaxStopText)
        text.resize(kMaxStopText);
    stop_in_loop(text.c_str());
}

void tcp_client::stop_in_loop(const char* msg)
{
    log(net_log_info, "<stop_in_loop>, message:%s", msg ? msg : "null");
    // Set first, so every completion triggered by the close and cancels below sees the stop and
    // comes back here.
    m_stopped = true;
    boost::system::error_code ignored;
    if (m_socket.is_open()) {
        m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
    }
    m_socket_open = false;
    // Only outstanding operations are cancelled; each completes later with an error and re-enters
    // this function.
    if (m_connecting)
        m_resolver.cancel();
    if (m_deadline_pending)
        m_deadline.cancel();
    if (m_rw_pending)
        m_rw_timer.cancel();
    if (m_connecting || m_reading || m_sending || m_deadline_pending || m_rw_pending)
        return;  // the last completion to come runs this again
    // Closed is reported once per attempt; start_in_loop clears the flag.
    if (!m_closed_reported) {
        m_closed_reported = true;
        handle_connect_status(status_closed);
    }
    // reset_session clears m_stopped so a later start or reconnect can run; m_stop_requested stays
    // set after a stop from outside.
    reset_session();
    reset_stream_flags();
    {
        std::lock_guard<std::mutex> lock(m_stop_mutex);
        log(net_log_info, "<stop_in_loop>, e_:%p,m_:%p",
            m_stop_waiters.empty() ? nullptr : static_cast<void*>(m_stop_waiters.front()),
            static_cast<void*>(&m_stop_mutex));
        // Every waiting stop_sync is marked and woken under the mutex, so none misses the notify.
        if (!m_stop_waiters.empty()) {
            for (stop_waiter* waiter : m_stop_waiters)
                waiter->done = true;
            m_stop_waiters.clear();
            m_stop_cond.notify_all();
        } else if (m_stop_requested) {
            log(net_log_info, "<stop_async> end");
        }
    }
    // Only a stop from inside (an error or time-out) with auto reconnect schedules the next
    // attempt, after the reconnect delay.
    if (!m_stop_requested && m_auto_reconnect) {
        set_deadline(wj_timing().stream_reconnect_delay_ms.load());
        wait_deadline(true);
    }
}

void tcp_client::reset_session()
{
    m_stopped = false;
    m_unanswered_heartbeats = 0;
    m_read_idle_ms = 0;
    m_write_busy_ms = 0;
    m_heartbeat_ms = 0;
    m_heartbeat_sent = false;
    m_recv.reset();
    m_recv.prepare();
    m_send_queue.clear();
    // The next start_session pass sends the first message again.
    m_step = step_first;
}

}  // namespace wj
