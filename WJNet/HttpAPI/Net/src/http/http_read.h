#pragma once
// Reading the final reply to an HTTP request: interim 1xx replies (RFC
// 9110 15.2) are read and skipped; a 101 (a protocol switch that was never
// asked for) ends the read with the HTTP library's bad_status error. The
// header block of a reply may take kHeaderLimit bytes and its body the
// caller's limit; a reply beyond either ends the read with the library's
// header_limit or body_limit error, which names the limit that was hit.
// The read's deadline is the stream's and covers the interim replies too.
// Included only by the pipe's own units (http_pipe.h).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include <boost/asio/compose.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>

#include "HttpAPI/Net/src/http/http_pipe.h"

namespace wj {

using response_parser = boost::beast::http::response_parser<boost::beast::http::string_body>;

namespace detail {

template <class Stream>
struct read_final_response_op {
    Stream& stream;
    boost::beast::flat_buffer& buffer;
    std::optional<response_parser>& parser;
    std::size_t body_limit;
    bool reading = false;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t = 0)
    {
        if (reading) {
            const unsigned status = ec ? 0u : parser->get().result_int();
            if (ec || status < 100 || status >= 200)
                return self.complete(ec);
            if (status == 101)
                return self.complete(boost::beast::http::error::bad_status);
        }
        reading = true;
        parser.emplace();
        parser->header_limit(static_cast<std::uint32_t>(kHeaderLimit));
        parser->body_limit(body_limit);
        boost::beast::http::async_read(stream, buffer, *parser, std::move(self));
    }
};

}  // namespace detail

// Reads into parser (made anew for each reply) until a final reply; the
// handler gets the error code. stream, buffer and parser must outlive the
// read.
template <class Stream, class Handler>
void async_read_final_response(Stream& stream, boost::beast::flat_buffer& buffer,
                               std::optional<response_parser>& parser, std::size_t body_limit, Handler handler)
{
    boost::asio::async_compose<Handler, void(boost::system::error_code)>(
        detail::read_final_response_op<Stream>{stream, buffer, parser, body_limit}, handler, stream);
}

}  // namespace wj
