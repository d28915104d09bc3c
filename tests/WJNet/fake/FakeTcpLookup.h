#pragma once
// A TCP peer on 127.0.0.1 that reads one request and answers once: the ID
// server of the text protocol (a request up to the first blank line), or a
// device that answers the binary probe message (exactly a given number of
// bytes). A "WJP2PMSG" preamble that opens a connection is read and kept
// apart. Strict: a request that does not begin with the expected text is
// recorded as an error and closed without an answer.
//
// Threads: one acceptor thread and one thread per connection, joined by the
// destructor; m_mutex guards the records, the reply and the descriptors.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeLoopback.h"
#include "WaitLimit.h"

namespace wjfake {

class FakeTcpLookup {
public:
    enum class Action {
        respond,      // write the reply, then close
        silence,      // keep the connection, never answer
        close_early,  // close without an answer
    };
    struct Exchange {
        std::string preamble;  // the preamble's text, empty when none
        std::string request;
        bool closed_by_peer = false;  // the client closed while silence held the connection
    };

    // exact_bytes 0: a request runs to the first "\r\n\r\n"; else it is
    // exactly that many bytes.
    explicit FakeTcpLookup(std::string expected_prefix, std::size_t exact_bytes = 0);
    ~FakeTcpLookup();
    FakeTcpLookup(const FakeTcpLookup&) = delete;
    FakeTcpLookup& operator=(const FakeTcpLookup&) = delete;

    bool ok() const { return m_listener.ok(); }
    uint16_t port() const { return m_listener.port(); }
    void set_reply(Action action, const std::string& bytes = std::string());

    std::vector<Exchange> exchanges() const;
    std::vector<std::string> errors() const;
    bool wait_for_exchanges(std::size_t n, int ms = wjkit::kEventLimitMs) const;
    // Waits until a held (silent) connection was closed by the client.
    bool wait_for_peer_close(int ms = wjkit::kEventLimitMs) const;

private:
    void accept_loop();
    void serve(int fd);
    bool read_request(int fd, Exchange& e);

    std::string m_prefix;
    std::size_t m_exact;
    LoopbackListener m_listener;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    Action m_action = Action::respond;
    std::string m_reply;
    std::vector<Exchange> m_exchanges;
    std::vector<std::string> m_errors;
    std::vector<int> m_fds;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

}  // namespace wjfake
