#pragma once
// Replies of peers that never end, as rows for the tables of every HTTP
// user's tests: a part that the reader must hold whole before it can parse
// it (a head, a chunk-size line, a chunk extension, a trailer) that never
// ends, kUnendingBytes of it at full speed (far beyond any limit of the
// reader; a reader without a limit would hold them all) before the peer
// says nothing more; interim replies back to back at full speed for ever
// (each is read and dropped: only their count can end them); and a part
// beyond the header limit that comes whole in one write, which the reader
// must not take. The failure each must end in names the limit.
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include <boost/beast/http/error.hpp>

#include "FakeHttpDevice.h"
#include "WJTiming.h"

namespace wjnet_test {

struct UnendingReply {
    const char* name;
    wjfake::HttpReply reply;
    boost::beast::http::error error;  // the network error the request ends in
};

constexpr std::size_t kUnendingBytes = 8u * 1024u * 1024u;

inline UnendingReply unending(const char* name, std::string raw, std::string pattern,
                              boost::beast::http::error error, std::size_t bytes = kUnendingBytes)
{
    UnendingReply r{name, {}, error};
    r.reply.raw = std::move(raw);
    r.reply.unending = std::move(pattern);
    r.reply.unending_bytes = bytes;
    return r;
}

// Every part held unparsed, without its end: the header limit ends each.
inline std::vector<UnendingReply> unending_parts()
{
    using boost::beast::http::error;
    const std::string chunked = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    return {
        unending("a status line without its end", "HTTP/1.1 200 ", "O", error::header_limit),
        unending("a header field without its end", "HTTP/1.1 200 OK\r\nX-Long: ", "f", error::header_limit),
        unending("a head of fields without its end", "HTTP/1.1 200 OK\r\n", "X-Field: value\r\n",
                 error::header_limit),
        unending("a chunk-size line without its end", chunked, "0", error::header_limit),
        unending("a chunk extension without its end", chunked + "10;x=", "a", error::header_limit),
        unending("chunk extensions without their end", chunked + "10", ";x=a", error::header_limit),
        unending("after a chunk, an extension without its end", chunked + "4\r\nabcd\r\n10;x=", "a",
                 error::header_limit),
        unending("the last chunk's extension without its end", chunked + "0;x=", "a", error::header_limit),
        unending("trailer fields without the empty line", chunked + "4\r\nabcd\r\n0\r\n", "X-Trailer: t\r\n",
                 error::header_limit),
        unending("a trailer field without its end", chunked + "0\r\nX-Trailer: ", "t", error::header_limit),
    };
}

// Interim replies back to back for ever: the reader takes a few and fails
// with the HTTP library's bad_status, as for a 101 that was never asked for.
inline std::vector<UnendingReply> unending_interims()
{
    using boost::beast::http::error;
    const std::size_t ever = std::numeric_limits<std::size_t>::max();
    return {
        unending("100 Continue forever", "", "HTTP/1.1 100 Continue\r\n\r\n", error::bad_status, ever),
        unending("102 Processing forever", "", "HTTP/1.1 102 Processing\r\n\r\n", error::bad_status, ever),
        unending("103 Early Hints forever", "",
                 "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload; as=style\r\n\r\n", error::bad_status,
                 ever),
    };
}

// A trailer beyond the header limit that comes whole, in one write (then
// the peer says nothing more): one field over it (the HTTP library's
// fields hold less than 64 KiB a field: it threw, and the request was
// never ended), or many small fields. The header limit ends each, as for
// a head.
inline std::vector<UnendingReply> whole_trailers_beyond_the_limit()
{
    using boost::beast::http::error;
    const std::string chunked =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n";
    std::string fields;
    for (int i = 0; fields.size() <= 80u * 1024u; ++i)
        fields += "X-Trailer-" + std::to_string(i) + ": " + std::string(1000, 't') + "\r\n";
    std::vector<UnendingReply> rows = {
        unending("a trailer field over the header limit in one write",
                 chunked + "X-Trailer: " + std::string(70000, 't') + "\r\n\r\n", " ", error::header_limit, 0),
        unending("trailer fields over the header limit in one write", chunked + fields + "\r\n", " ",
                 error::header_limit, 0),
    };
    for (UnendingReply& r : rows)
        r.reply.piece = r.reply.raw.size();
    return rows;
}

// The tables in one.
inline std::vector<UnendingReply> unending_replies()
{
    std::vector<UnendingReply> rows = unending_parts();
    for (UnendingReply& r : unending_interims())
        rows.push_back(std::move(r));
    for (UnendingReply& r : whole_trailers_beyond_the_limit())
        rows.push_back(std::move(r));
    return rows;
}

// A reply whose body comes just above a fair rate of rate bytes a second
// (a fifth above it, in pieces ten times a second) for about seconds.
inline wjfake::HttpReply paced_reply(std::string body_start, std::size_t rate, int seconds)
{
    wjfake::HttpReply r;
    const std::size_t size = rate * 6 / 5 * static_cast<std::size_t>(seconds);
    r.body = std::move(body_start);
    if (r.body.size() < size)
        r.body.append(size - r.body.size(), ' ');
    r.piece = rate * 6 / 5 / 10;
    r.gap_ms = 100;
    return r;
}

// The limits of a blocking request that blocking_unending_replies() is
// made for: the silence after the peer's last byte, the span and fair rate
// of a reply and the whole bound of the request.
inline void blocking_request_limits()
{
    wj_timing().http_read_ms = 5000;  // the silence after the peer's last byte
    wj_timing().http_reply_ms = 1000;
    wj_timing().http_reply_rate = 4096;
    wj_timing().http_blocking_ms = 4000;
}

// unending_replies() and one more row for a blocking user: a reply that
// begins with body_start and comes just above the fair rate of
// blocking_request_limits() for longer than their whole bound.
inline std::vector<UnendingReply> blocking_unending_replies(std::string body_start)
{
    std::vector<UnendingReply> rows = unending_replies();
    rows.push_back(
        {"just above the fair rate, beyond the whole bound", paced_reply(std::move(body_start), 4096, 10), {}});
    return rows;
}

}  // namespace wjnet_test
