// The replies of http_pipe: the final reply parsed from what the layers
// read (http_pipe.cpp and http_pipe_tls_io.cpp), interim replies skipped.
#include "HttpAPI/Net/src/http/http_pipe.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>

#include "HttpAPI/Net/src/http/http_pipe_layers.h"

namespace wj {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

namespace {

std::atomic<std::size_t> g_buffer_peak{0};

void note_buffer(std::size_t reserved)
{
    std::size_t peak = g_buffer_peak.load(std::memory_order_relaxed);
    while (reserved > peak && !g_buffer_peak.compare_exchange_weak(peak, reserved, std::memory_order_relaxed)) {
    }
}

}  // namespace

std::size_t http_pipe_buffer_peak() { return g_buffer_peak.load(); }
void http_pipe_buffer_peak_reset() { g_buffer_peak = 0; }

// -------------------------------------------------------------------- read
//
// The HTTP library's own read loop (a parser fed from a flat buffer that
// takes up to kReadBlock a receive, the stream's end taken as the end of a
// body that runs to it) with a new parser after each interim reply, and
// bounds where a peer's reply could otherwise go on for ever: the count of
// interim replies, a part that the library takes only once its end has
// come (a head, a chunk-size line with its extensions, the last chunk with
// the trailer), which waits in the buffer meanwhile, and the bytes of a
// chunked body beside its data.
//
// The parser is handed at most kHeaderLimit bytes at a time: a part that
// it takes whole is then never longer than that, the trailer as a head
// (the library holds its own header limit against the head only, and a
// trailer field that came whole in one receive went to its fields, which
// throw beyond 64 KiB). What it throws all the same ends the read.

void http_pipe::read(std::size_t body_limit, handler done, read_timing timing)
{
    m_reply = {};
    m_reply_started = false;
    layers& l = *m_layers;
    ++l.watch_serial;  // the connection is in use: no idle watch counts
    l.body_limit = body_limit;
    l.clock.silence = timing.silence;
    l.clock.pace = reply_pace{timing.silence.count() != 0 ? timing.whole : std::chrono::milliseconds(0),
                              timing.fair_rate};
    l.clock.progress = reply_progress{std::chrono::steady_clock::now(), 0};
    l.clock.end = timing.end;
    l.interim = 0;
    l.read_waited = false;
    l.read_done = std::move(done);
    next_reply();
    parse();
}

void http_pipe::next_reply()
{
    layers& l = *m_layers;
    l.parser.emplace();
    l.header_bytes = 0;
    l.body_bytes = 0;
    l.chunks.count = 0;
    l.parser->header_limit(static_cast<std::uint32_t>(kHeaderLimit));
    l.parser->body_limit(l.body_limit);
    l.parser->on_chunk_header(l.chunks);
}

namespace {

// Whether the body parsed so far (bytes of it after the head) is beyond
// limit: its data, and of a chunked body whatever came beside the data and
// beyond kChunkFraming bytes a chunk (extensions, sizes spelt long).
bool body_beyond(const std::string& data, std::uint64_t bytes, std::uint64_t chunks, std::size_t limit)
{
    const std::uint64_t framing = bytes > data.size() ? bytes - data.size() : 0;
    const std::uint64_t free = chunks * kChunkFraming;  // chunks are fewer than the bytes
    const std::uint64_t counted = framing > free ? framing - free : 0;
    return data.size() + counted > limit;
}

}  // namespace

void http_pipe::parse()
{
    layers& l = *m_layers;
    for (;;) {
        if (l.parser->is_done()) {
            const unsigned status = l.parser->get().result_int();
            if (status < 100 || status >= 200)
                return finish_read(error_code());
            // A 101 switches to another protocol, one that was never asked
            // for: no interim reply of this read.
            if (status == 101 || ++l.interim > kInterimLimit)
                return finish_read(http::error::bad_status);
            next_reply();  // an interim reply: the final one follows
            continue;
        }
        if (l.buffer.size() != 0) {
            error_code ec;
            const bool in_header = !l.parser->is_header_done();
            const std::size_t window = std::min(l.buffer.size(), kHeaderLimit);
            std::size_t used = 0;
            try {
                used = l.parser->put(asio::buffer(l.buffer.data().data(), window), ec);
            } catch (const std::bad_alloc&) {
                return finish_read(boost::system::errc::make_error_code(boost::system::errc::not_enough_memory));
            } catch (const std::exception&) {
                return finish_read(boost::system::errc::make_error_code(boost::system::errc::bad_message));
            }
            l.buffer.consume(used);
            // The HTTP library holds its header limit against the part of
            // the header that it has not taken yet, which large receives
            // can keep below the limit field by field: the header as a
            // whole is counted here (a put that ends the header takes
            // nothing of the body).
            if (in_header) {
                l.header_bytes += used;
                if (l.header_bytes > kHeaderLimit)
                    return finish_read(http::error::header_limit);
            } else {
                // The put that ends the body took at most the window: the
                // last chunk and its trailer count against the header
                // limit, not the body's.
                l.body_bytes += used;
                if (!l.parser->is_done() &&
                    body_beyond(l.parser->get().body(), l.body_bytes, l.chunks.count, l.body_limit))
                    return finish_read(http::error::body_limit);
            }
            if (ec && ec != http::error::need_more)
                return finish_read(ec);
            if (!ec || used != 0)
                continue;
            // What is left waits for its end, which the library finds only
            // in what it was handed: a head, a chunk-size line with its
            // extensions, the last chunk with the trailer. A whole window
            // without it is beyond the limit.
            if (window == kHeaderLimit)
                return finish_read(http::error::header_limit);
        }
        if (read_block(l.buffer) == 0)
            return finish_read(http::error::buffer_overflow);
        if (l.clock.passed())
            return finish_read(beast::error::timeout);
        l.read_waited = true;
        return receive([this](const error_code& ec, std::size_t n) { on_receive(ec, n); });
    }
}

void http_pipe::on_receive(const error_code& ec, std::size_t n)
{
    layers& l = *m_layers;
    l.buffer.commit(n);
    note_buffer(l.buffer.capacity());
    l.clock.received(n);
    if (n != 0)
        m_reply_started = true;
    if (ec == asio::error::eof) {
        if (!l.parser->got_some())
            return finish_read(http::error::end_of_stream);
        error_code end;
        try {
            l.parser->put_eof(end);  // a body that runs to the stream's end
        } catch (const std::exception&) {
            return finish_read(boost::system::errc::make_error_code(boost::system::errc::bad_message));
        }
        if (end)
            return finish_read(end);
        return parse();
    }
    if (ec)
        return finish_read(ec);
    parse();
}

void http_pipe::finish_read(const error_code& ec)
{
    layers& l = *m_layers;
    if (!ec)
        m_reply = l.parser->release();
    l.parser.reset();
    l.clock.silence = std::chrono::milliseconds(0);
    handler done = std::move(l.read_done);
    l.read_done = nullptr;
    if (!l.read_waited) {
        // Never from inside read itself.
        asio::post(l.lowest().get_executor(), [done = std::move(done), ec] { done(ec); });
        return;
    }
    done(ec);  // last: it may destroy the pipe
}

}  // namespace wj
