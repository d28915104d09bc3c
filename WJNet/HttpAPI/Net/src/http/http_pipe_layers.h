#pragma once
// The streams of an http_pipe and the state of its read, seen only by the
// pipe's own units.
//
// The TLS layer runs over tcp_layer, which hands the TLS stream's reads
// and writes to the TCP stream through type-erased handlers: the TCP
// stream's operations (and their deadline) are instantiated once, in
// http_pipe.cpp, whatever TLS operation asks for them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>

#include "HttpAPI/Net/src/http/http_pipe.h"
#include "HttpAPI/Net/src/http/reply_pace.h"

namespace boost {
namespace asio {
namespace ssl {
template <typename Stream>
class stream;  // <boost/asio/ssl/stream.hpp> where it is used
}  // namespace ssl
}  // namespace asio
}  // namespace boost

namespace wj {

// The deadline of a read bounded by silence (read_timing): armed before
// each receive while a read runs; the reply's own bound moves with its
// progress (reply_pace.h) up to the read's end.
struct read_clock {
    std::chrono::milliseconds silence{0};  // 0: no read of this kind runs
    reply_pace pace;
    reply_progress progress;
    std::chrono::steady_clock::time_point end = std::chrono::steady_clock::time_point::max();
    // The deadline of the next receive on stream.
    void arm(boost::beast::tcp_stream& stream) const;
    // Whether the read's bound (its progress, its end) has passed. The
    // stream's timer cannot tell: a receive that finds bytes waiting ends
    // before an expired timer is seen, so a peer that sends at full speed
    // would never meet it.
    bool passed() const;
    // A receive brought n bytes.
    void received(std::size_t n);
};

class tcp_layer {
public:
    using executor_type = boost::beast::tcp_stream::executor_type;
    using lowest_layer_type = tcp_layer;
    using io_handler = std::function<void(const boost::system::error_code&, std::size_t)>;

    // clock (which outlives the layer) bounds the reads of the TLS stream.
    tcp_layer(boost::beast::tcp_stream& stream, const read_clock& clock) : m_stream(&stream), m_clock(&clock) {}

    executor_type get_executor() noexcept { return m_stream->get_executor(); }
    lowest_layer_type& lowest_layer() { return *this; }

    // The TLS stream reads and writes one buffer at a time.
    template <class Buffers, class Handler>
    void async_read_some(const Buffers& buffers, Handler&& handler)
    {
        read_some(*boost::asio::buffer_sequence_begin(buffers), erase(std::forward<Handler>(handler)));
    }
    template <class Buffers, class Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler)
    {
        write_some(*boost::asio::buffer_sequence_begin(buffers), erase(std::forward<Handler>(handler)));
    }

    void read_some(boost::asio::mutable_buffer buffer, io_handler done);
    void write_some(boost::asio::const_buffer buffer, io_handler done);

    // Without waiting, for a TLS read of what came on an idle connection
    // (http_pipe::what_waits): what the socket holds now, its end as eof,
    // nothing as would_block; peek leaves what it finds there.
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec)
    {
        return read_now(*boost::asio::buffer_sequence_begin(buffers), ec);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec)
    {
        return write_now(*boost::asio::buffer_sequence_begin(buffers), ec);
    }
    std::size_t read_now(boost::asio::mutable_buffer buffer, boost::system::error_code& ec, bool peek = false);
    std::size_t write_now(boost::asio::const_buffer buffer, boost::system::error_code& ec);

private:
    // A move-only handler in a copyable function.
    template <class Handler>
    static io_handler erase(Handler&& handler)
    {
        auto held = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
        return [held](const boost::system::error_code& ec, std::size_t n) { (*held)(ec, n); };
    }

    boost::beast::tcp_stream* m_stream;
    const read_clock* m_clock;
};

// What the next receive of a read may take into buffer: kReadBlock, less
// near the buffer's limit.
std::size_t read_block(const boost::beast::flat_buffer& buffer);

struct http_pipe::layers {
    std::unique_ptr<boost::beast::tcp_stream> tcp;
    std::optional<tcp_layer> tcp_io;  // over tcp
    std::unique_ptr<boost::asio::ssl::stream<tcp_layer>> tls;  // over tcp, a TLS pipe's
    std::string out;  // the request being written, as it goes out
    // What was read and not yet parsed: a part that waits for its end
    // (kHeaderLimit at most) and one receive.
    boost::beast::flat_buffer buffer{kHeaderLimit + kReadBlock};
    // While a reply is read.
    std::optional<boost::beast::http::response_parser<boost::beast::http::string_body>> parser;
    std::size_t body_limit = 0;
    std::size_t header_bytes = 0;  // of the reply being parsed, while its header is
    std::uint64_t body_bytes = 0;  // of the reply being parsed, after its header
    // The chunks of the reply being parsed (the parser's chunk-header
    // callback).
    struct chunk_counter {
        std::uint64_t count = 0;
        void operator()(std::uint64_t, boost::beast::string_view, boost::system::error_code&) { ++count; }
    } chunks;
    unsigned interim = 0;          // interim replies skipped by the read
    read_clock clock;
    bool read_waited = false;  // the read waited for the stream at least once
    handler read_done;
    // The idle watch (watch_idle): the serial of the one that counts (a
    // write or a read moves it on), and what its handler finds expired once
    // the pipe is gone.
    unsigned watch_serial = 0;
    std::shared_ptr<char> alive = std::make_shared<char>();

    boost::beast::tcp_stream& lowest() { return *tcp; }
};

}  // namespace wj
