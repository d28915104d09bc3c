#pragma once
// One request to the local P2P service: POST, read one reply (interim 1xx
// replies skipped, the body up to kReplyLimit), report the result to the
// process-wide CP2PServer (when it asked for one: sequence not 0). Lives
// through its pending handlers.
//
// Threads: every handler runs on its io service's thread; cancel may come
// from any thread and is posted there.
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "HttpAPI/Net/src/http/http_pipe.h"

namespace wj {
class io_service;
}

namespace wjnet {

// The result of one request; what the reply did not supply is 0 or empty.
struct res_info {
    int64_t seq = 0;
    uint32_t read = 0;    // 1 when a reply was read
    uint32_t status = 0;  // HTTP status, 0 after an error
    int32_t p2p_seq = 0;
    uint16_t port = 0;
    uint8_t mode = 0;       // 0 p2p, 1 relay, 2 lan
    uint32_t protocol = 0;  // bits: 8 https, 2 http, 0x40 media
    std::string kind;
    uint16_t vid = 0;
    uint16_t pid = 0;
    uint16_t gid = 0;
};

class session_http : public std::enable_shared_from_this<session_http> {
public:
    // The service's replies are short JSON texts.
    static constexpr std::size_t kReplyLimit = 1024u * 1024u;

    session_http(wj::io_service& io, uint64_t seq, std::string kind);
    void start(const std::string& host, uint16_t port, const std::string& target, const std::string& body,
               int version = 11);
    // Cuts the request off on its io thread: the socket is shut down and
    // the request ends with an error result.
    void cancel();

private:
    void on_resolve(const boost::system::error_code& ec, boost::asio::ip::tcp::resolver::results_type results);
    void on_connect(const boost::system::error_code& ec);
    void on_write(const boost::system::error_code& ec);
    void on_read(const boost::system::error_code& ec);
    void fail();
    void report(const res_info& result);

    wj::io_service& m_io;
    boost::asio::ip::tcp::resolver m_resolver;
    wj::http_pipe m_pipe;
    wj::http_request m_request;
    uint64_t m_seq;
    bool m_reported = false;
    bool m_cancelled = false;
    std::string m_kind;
};

}  // namespace wjnet
