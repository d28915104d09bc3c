#pragma once
// The streams of an http_pipe, seen only by the pipe's own units.
#include <memory>
#include <optional>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "HttpAPI/Net/src/http/http_pipe.h"
#include "HttpAPI/Net/src/http/http_read.h"

namespace wj {

struct http_pipe::layers {
    std::unique_ptr<boost::beast::tcp_stream> plain;  // a plain pipe's
    std::unique_ptr<boost::beast::ssl_stream<boost::beast::tcp_stream>> tls;  // a TLS pipe's
    boost::beast::flat_buffer buffer;
    std::optional<response_parser> parser;  // while a reply is read

    boost::beast::tcp_stream& lowest() { return tls ? boost::beast::get_lowest_layer(*tls) : *plain; }
};

}  // namespace wj
