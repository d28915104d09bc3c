#pragma once
// The streams of an http_pipe and the state of its read, seen only by the
// pipe's own units.
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "HttpAPI/Net/src/http/http_pipe.h"

namespace wj {

struct http_pipe::layers {
    std::unique_ptr<boost::beast::tcp_stream> plain;                          // a plain pipe's
    std::unique_ptr<boost::beast::ssl_stream<boost::beast::tcp_stream>> tls;  // a TLS pipe's
    std::string out;  // the request being written, as it goes out
    boost::beast::flat_buffer buffer;  // what was read and not yet parsed
    std::optional<boost::beast::http::response_parser<boost::beast::http::string_body>> parser;  // while a reply is read
    std::size_t body_limit = 0;
    bool read_waited = false;  // the read waited for the stream at least once
    handler read_done;

    boost::beast::tcp_stream& lowest() { return tls ? boost::beast::get_lowest_layer(*tls) : *plain; }
};

}  // namespace wj
