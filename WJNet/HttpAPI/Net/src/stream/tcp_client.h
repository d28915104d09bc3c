#pragma once
// The transport of one media stream: resolve, connect, send the first
// message, read and unpack everything the device sends, write a queue of
// packed messages one at a time, count the tick for read, write and
// heartbeat time, stop on time-outs and errors, reconnect when asked to.
//
// Threads: every handler and every field below runs on the one io thread of
// the io service taken from the pool, except:
//   - start, stop, stop_sync and send_from_outside, callable from any thread
//     (never stop_sync from the client's own io thread: it then stops
//     asynchronously and says so in the log);
//   - m_stop_requested, m_stopped and m_socket_open, atomics read from any
//     thread (written by stop/stop_sync and by the io thread);
//   - m_stop_mutex guards m_stop_waiters (the waiting stop_sync calls);
//     nothing else is taken while it is held.
// set_server is called once before start; host, prefix, port and channel do
// not change afterwards. Each queued handler holds a shared reference, so
// the object outlives every pending operation.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "HttpAPI/Net/src/io/buffer.h"
#include "HttpAPI/Net/src/io/io_service.h"
#include "HttpAPI/Net/src/io/recv_buffer.h"

namespace wj {

// The operations a stream kind supplies to its transport.
class base_client {
public:
    virtual ~base_client() = default;
    virtual void start() = 0;
    virtual void stop(const char* msg) = 0;
    // The first message of a connection (and later the open request).
    virtual int packer(buffer& out) = 0;
    // Consumes the whole messages in the receive buffer.
    virtual int unpacker(buffer& in) = 0;
    virtual int packer_heat_beat(buffer& out) = 0;
    virtual int handle_connect_status(int kind) = 0;
    // Forgets the per-connection message state (at the end of every stop).
    virtual int reset_stream_flags() = 0;
    // Packs and queues one media frame.
    virtual int send_media_data(buffer&& frame) = 0;
};

class tcp_client : public base_client, public std::enable_shared_from_this<tcp_client> {
public:
    // Status kinds reported through handle_connect_status.
    enum connect_status : int {
        status_resolving = 1,
        status_connecting = 2,
        status_connected = 3,
        status_closed = 4,
    };

    // kind: the log module and the stream kind (2 live, 3 remote playback,
    // 5 download, 6 talk).
    explicit tcp_client(int kind);
    ~tcp_client() override;
    tcp_client(const tcp_client&) = delete;
    tcp_client& operator=(const tcp_client&) = delete;

    void start() override;
    // Asks for a stop and returns at once.
    void stop(const char* msg) override;
    // Stops and returns once every asynchronous operation has ended. On the
    // client's own io thread it falls back to stop; on a pool that does not
    // run it stops the client directly on the calling thread.
    void stop_sync(const char* msg);
    void set_server(const std::string& host, const std::string& log_prefix, int port, int channel,
                    bool auto_reconnect);
    // Copies one whole frame and has it packed and queued on the io thread.
    // 0; -1 when stopped or not connected; -2 for no data; a buffer code.
    int send_from_outside(const char* data, int length);

    int kind() const { return m_kind; }
    int channel() const { return m_channel; }
    bool stop_requested() const { return m_stop_requested.load(); }
    io_service& io() { return m_io; }
    bool on_io_thread() const;

protected:
    // Appends to the send queue and starts a write when none is outstanding.
    void push_send(buffer&& message);
    // One log line "[prefix ch:N this:P] text" under the kind's switch.
    void log(int level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    bool log_enabled() const;

private:
    using steady = std::chrono::steady_clock;
    enum session_step { step_first, step_reading, step_ended };

    void start_in_loop();
    void resolve();
    void handle_resolve(const boost::system::error_code& error,
                        const boost::asio::ip::tcp::resolver::results_type& results);
    void start_session(const boost::system::error_code& error, long long n);
    void handle_async_timer(const boost::system::error_code& error);
    void handle_read_write_timer(const boost::system::error_code& error);
    void handle_reconnect(const boost::system::error_code& error);
    void handle_send(const boost::system::error_code& error, long long n);
    void handle_error(const boost::system::error_code& error, const char* reason);
    void stop_in_loop(const char* msg);
    void reset_session();
    void set_deadline(unsigned ms);
    void wait_deadline(bool reconnect);
    void arm_read_write_timer();

    const int m_kind;
    io_service& m_io;
    boost::asio::ip::tcp::resolver m_resolver;
    boost::asio::ip::tcp::socket m_socket;
    boost::asio::steady_timer m_deadline;
    boost::asio::steady_timer m_rw_timer;
    session_step m_step = step_first;
    std::uint32_t m_unanswered_heartbeats = 0;
    std::uint32_t m_read_idle_ms = 0;
    std::uint32_t m_write_busy_ms = 0;
    std::uint32_t m_heartbeat_ms = 0;
    std::string m_host;
    std::string m_log_prefix;
    int m_port = 0;
    int m_channel = -1;
    std::atomic<bool> m_stop_requested{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_socket_open{false};  // connected and not yet closed
    bool m_auto_reconnect = false;
    bool m_connecting = false;
    bool m_reading = false;
    bool m_sending = false;
    bool m_deadline_pending = false;
    bool m_rw_pending = false;
    bool m_closed_reported = false;
    bool m_heartbeat_sent = false;
    std::deque<buffer> m_send_queue;
    // At least 64 KiB free before each read, grown by 128 KiB; the unpacker
    // cuts the messages in place.
    recv_buffer m_recv{0xFFFF, 0x20000};

    struct stop_waiter {
        bool done = false;
    };
    std::mutex m_stop_mutex;
    std::condition_variable m_stop_cond;
    std::vector<stop_waiter*> m_stop_waiters;
};

}  // namespace wj
