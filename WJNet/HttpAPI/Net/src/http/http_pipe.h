#pragma once
// The one way this library speaks HTTP/1.1 to a peer: a TCP connection,
// with a TLS layer when asked for, carrying requests and their replies.
// Every HTTP(S) user (the HTTP client, the probe sessions, the HTTP-API
// connection, the P2P service requests) goes through it, so each step is
// written here once:
//   connect      to the first reachable endpoint of a resolution;
//   write_raw    bytes on the TCP layer before any TLS (the debug preamble);
//   handshake    TLS with the server name (SNI) of a host name (never of
//                an address, however spelt: host_text.h), then the
//                peer check: the authorities first when asked, else the
//                peer's public key against its pin (tls_pins);
//   write        one request on the outermost layer (the HTTP library's
//                serialisation, sent as one block);
//   read         the final reply (RFC 9110 15.2), kReadBlock bytes a receive
//                at most: up to kInterimLimit interim 1xx replies are
//                read and skipped (one more, or a 101, a protocol switch
//                that was never asked for, fails with the HTTP library's
//                bad_status); the header block may take kHeaderLimit bytes
//                and the body the caller's limit; a part of the reply that
//                is held until its end comes (a head, a chunk-size line
//                with its extensions, the last chunk with the trailer)
//                kHeaderLimit bytes, the trailer as a head (beyond any: the
//                library's header_limit or body_limit error, naming the
//                limit that was hit), so a read holds at most kHeaderLimit
//                + kReadBlock bytes unparsed; every byte of a chunked body
//                but each chunk's size and line ends (kChunkFraming bytes a
//                chunk) counts against the body limit, its extensions too;
//                a failure the HTTP library raises as an exception ends the
//                read as any other (bad_message, not_enough_memory); the
//                stream's end before any byte of a reply is end_of_stream;
//   tls_shutdown the TLS close_notify; close cuts the connection at once.
// The deadline is the caller's: expires_after covers every operation
// started or pending until the next call, so a caller that sets it once
// before a write and a read gives both one deadline. A read may instead be
// bounded by silence (read_timing): each receive of it waits at most that
// long for its bytes, so a reply that keeps coming is never cut, and the
// reply as a whole only by a limit the caller sets (or by its progress). An operation that
// passes its deadline ends with the HTTP library's timeout error.
//
// The streams' templates are instantiated in the pipe's own units only,
// each operation once over type-erased handlers: http_pipe_connect.cpp
// (resolution and connect), http_pipe.cpp (the TCP layer's reads and
// writes), http_pipe_write.cpp (the request's bytes), http_pipe_read.cpp
// (the reply's parsing), http_pipe_tls.cpp and http_pipe_tls_io.cpp (the
// TLS layer). Users see this non-template interface.
//
// Threads: a pipe belongs to the thread of its io context; every call is
// made there and every handler runs there. One write and one read may be
// pending at once (and an idle watch, which either ends). A handler is
// called after the pipe is done with the operation, so it may destroy the
// pipe; write takes the request's bytes at once (the request may change
// while they go out), write_raw does not.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>

namespace boost {
namespace asio {
namespace ssl {
class context;
}  // namespace ssl
}  // namespace asio
}  // namespace boost

namespace wj {

using http_request = boost::beast::http::request<boost::beast::http::string_body>;
using http_response = boost::beast::http::response<boost::beast::http::string_body>;

// The longest reply body a request takes unless its user asks for less,
// and the longest header block of any reply.
constexpr std::size_t kDefaultBodyLimit = 256u * 1024u * 1024u;
constexpr std::size_t kHeaderLimit = 64u * 1024u;
// The most one receive of a read takes from the socket (a large body comes
// in few system calls; the block is reused from receive to receive).
constexpr std::size_t kReadBlock = 256u * 1024u;
// The interim (1xx) replies a read skips before the final one: one 100
// Continue and a few 103 Early Hints are what servers send; more fail.
constexpr unsigned kInterimLimit = 8;
// The bytes of a chunk of a chunked body that do not count against the
// body limit: its size (up to 28 hexadecimal digits) and its two line
// ends. Anything more (extensions, a size spelt longer) counts as its data
// does, so a body of endless chunks ends at the body limit, whatever each
// chunk carries beside its data.
constexpr std::size_t kChunkFraming = 32;

// Test seam: the most bytes the read buffer of any pipe of the process
// reserved since the last reset (every byte of a reply held unparsed lies
// there).
std::size_t http_pipe_buffer_peak();
void http_pipe_buffer_peak_reset();

// How long a read may take. silence 0: the deadline of expires_after
// stands for the whole read. Otherwise each receive may wait silence for
// its bytes, and, when whole is not 0, the reply ends at whole after the
// read began; with a fair rate (bytes a second) whole bounds instead each
// span of the reply that does not bring its share (reply_pace.h), so a
// reply that keeps that rate is read to its end, unless it reaches end:
// there the read ends whatever comes.
struct read_timing {
    std::chrono::milliseconds silence{0};
    std::chrono::milliseconds whole{0};
    std::uint64_t fair_rate = 0;
    std::chrono::steady_clock::time_point end = std::chrono::steady_clock::time_point::max();
};

// The "User-Agent" of every request.
extern const char kHttpUserAgent[];

// Starts req anew as an HTTP/1.1 request: method, target, the Host field
// as given (see host_field) and the user agent.
void http_request_start(http_request& req, boost::beast::http::verb method, const std::string& target,
                        const std::string& host);

// Whether ec is the deadline of a pipe's operation passing.
bool http_timed_out(const boost::system::error_code& ec);

// Resolves host and service for a connect (the resolution's template is
// instantiated once, in http_pipe_connect.cpp, for every user).
using resolve_handler =
    std::function<void(const boost::system::error_code&, boost::asio::ip::tcp::resolver::results_type)>;
void http_resolve(boost::asio::ip::tcp::resolver& resolver, const std::string& host, const std::string& service,
                  resolve_handler done);

// How a TLS peer is checked after its handshake.
struct tls_peer_check {
    std::string host;        // as resolved; a host name also goes out as the server name (SNI)
    std::string pin_name;    // the name its public key is pinned under (tls_pin_name)
    bool authority_first = false;  // a chain that an authority signs for host is taken unpinned
};

class http_pipe {
public:
    using handler = std::function<void(const boost::system::error_code&)>;
    using connect_handler =
        std::function<void(const boost::system::error_code&, const boost::asio::ip::tcp::endpoint&)>;

    // A plain pipe without tls, a TLS one over the context (which outlives
    // the pipe).
    http_pipe(boost::asio::io_context& io, boost::asio::ssl::context* tls);
    ~http_pipe();
    http_pipe(const http_pipe&) = delete;
    http_pipe& operator=(const http_pipe&) = delete;

    bool tls() const;
    // The TLS handshake succeeded (the peer check may have refused it).
    bool handshaken() const { return m_handshaken; }
    // The last handshake failed at the peer's pinned key.
    bool pin_refused() const { return m_pin_refused; }

    void expires_after(std::chrono::milliseconds ms);
    void connect(const boost::asio::ip::tcp::resolver::results_type& endpoints, connect_handler done);
    // On the TCP layer; bytes live until done ran.
    void write_raw(const std::string& bytes, handler done);
    // TLS pipes only. A refused peer ends with permission_denied.
    void handshake(const tls_peer_check& peer, handler done);
    void write(const http_request& req, handler done);
    // The final reply lands in reply() (cleared when the read starts).
    void read(std::size_t body_limit, handler done, read_timing timing = {});
    http_response& reply() { return m_reply; }
    // The read of the last request written received at least one byte (of
    // any reply, interim ones too): a peer that failed the request's write
    // or read without it never saw the request answered. Cleared by write
    // and by read.
    bool reply_started() const { return m_reply_started; }
    // Marks the peer as one that sends answers no request asked for
    // (unasked_answers.h; logged once a peer): none of the library's
    // connections to it carries a second request from now on.
    void mark_unasked();
    // Whether the peer is so marked.
    bool peer_sends_unasked() const;
    // Whether the connection, with nothing asked on it, may carry another
    // request. Not when bytes of an answer came that no request asked for
    // (left over after the last reply read, a peer that answered one
    // request twice, or come since): they mark the peer. Not when the peer
    // ended the connection (its end, a reset, over TLS its close_notify),
    // which is no answer and marks nothing. Nor to a marked peer. What
    // came is looked at without waiting; over TLS its records are read
    // first: only the application data they hold is an answer, the TLS
    // layer's own records (session tickets, key updates) are neither.
    bool may_carry_next();
    // Watches the connection while it stays idle (nothing asked on it):
    // once it can carry no further request as may_carry_next judges what
    // came (an answer no request asked for, which marks the peer, or the
    // peer's end of the connection), ended is called (on the io thread, the
    // pipe still there); the TLS layer's own records leave the watch on. A
    // write or a read ends the watch; so do cancel, close and the pipe's
    // destruction, without a call.
    void watch_idle(std::function<void()> ended);
    // TLS pipes only: the close_notify; the socket is closed afterwards.
    void tls_shutdown(handler done);
    // Cancels what is pending on the socket (it ends with operation_aborted).
    void cancel();
    // Shuts the socket down both ways; close also closes it.
    void shutdown_socket();
    void close();

    struct layers;  // the streams, the read buffer and the parser

private:
    using read_handler = std::function<void(const boost::system::error_code&, std::size_t)>;
    // The outermost layer's steps; the TLS layer's are in http_pipe_tls.cpp
    // (the stream) and http_pipe_tls_io.cpp (its reads and writes).
    void make_tls(boost::asio::ssl::context& context);
    void write_tcp(const std::string& bytes, handler done);
    void send(handler done);  // layers::out
    void send_tls(handler done);
    void receive(read_handler done);  // into layers::buffer
    void receive_tls(read_handler done);
    // The read's steps.
    void next_reply();
    void parse();
    void on_receive(const boost::system::error_code& ec, std::size_t n);
    void finish_read(const boost::system::error_code& ec);

    // What came on the connection while nothing was asked on it, looked at
    // without waiting (may_carry_next): none (nothing, or only the TLS
    // layer's own records, which are read), an answer (bytes left after
    // the last reply, or come since; over TLS the application data of its
    // records, read into the buffer), or the connection's end (the peer's
    // end, a reset, its close_notify, a socket whose state cannot be read;
    // kept in m_peer_ended). *read: bytes were taken from the socket.
    enum class waiting { none, answer, ended };
    waiting what_waits(bool* read = nullptr);

    std::unique_ptr<layers> m_layers;
    boost::asio::ip::tcp::endpoint m_peer;  // the one reached, once connected
    bool m_connected = false;
    bool m_handshaken = false;
    bool m_pin_refused = false;
    bool m_reply_started = false;
    bool m_peer_ended = false;  // what_waits found the connection's end
    http_response m_reply;
};

}  // namespace wj
