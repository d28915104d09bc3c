#pragma once
// The local P2P service: "/StartP2P" and "/StopP2P" over HTTP/1.1 POST on
// 127.0.0.1 (the service's fixed port, or any port a test chooses through
// the library's port seam). Strict about the requests: POST, Host
// "127.0.0.1", User-Agent "Boost.Beast/266", no Content-Type, a JSON body
// with exactly typed members; anything else is answered 400 and recorded as
// an error.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "FakeHttpDevice.h"
#include "Recorder.h"
#include "WaitLimit.h"

namespace wjfake {

class FakeP2PService {
public:
    static constexpr uint16_t kFixedPort = 59528;

    // interim: 1xx replies (RFC 9110 15.2) sent before every reply.
    explicit FakeP2PService(uint16_t port = 0, std::vector<unsigned> interim = {});

    bool ok() const { return m_device.ok(); }
    uint16_t port() const { return m_device.port(); }

    // The answer to the next "/StartP2P" requests (default: 200 with
    // p2p_seq 7, port 40001, "https", "relay", vid 1, pid 2, gid 3).
    void set_start_reply(const HttpReply& reply);
    // Start requests are read and never answered while held.
    void hold_starts(bool hold);

    std::vector<Json::Value> starts() const;
    std::vector<Json::Value> stops() const;
    std::vector<std::string> errors() const;
    bool wait_for_starts(std::size_t n, int ms = wjkit::kEventLimitMs) const;
    bool wait_for_stops(std::size_t n, int ms = wjkit::kEventLimitMs) const;
    FakeHttpDevice& device() { return m_device; }

private:
    HttpReply handle(const HttpRequestRecord& request, bool start);

    FakeHttpDevice m_device;
    mutable std::mutex m_mutex;  // guards the start reply and the hold
    HttpReply m_start_reply;
    bool m_hold = false;
    wjkit::Recorder<Json::Value> m_starts;
    wjkit::Recorder<Json::Value> m_stops;
    wjkit::Recorder<std::string> m_errors;
};

}  // namespace wjfake
