#pragma once
// The object behind a P2P tunnel handle: a device session without an
// owning device object, on an io service of the pool, that only asks the
// local P2P service for a tunnel to the device ("/StartP2P", kept until the
// session stops, which sends "/StopP2P") and reports the service's answer,
// with the tunnel's loopback port, to the information callback of the
// parameters. It never connects to the device or logs in.
//
// Threads: Start and Stop may be called on any thread, the information
// callback included. The session is created and stopped on the io thread
// only, by handlers that hold the tunnel's shared state rather than the
// tunnel, so a handler that runs after the tunnel is gone (one queued while
// the pool was stopped) finds the running flag clear and does nothing. Stop
// runs inline on the io thread itself, waits for the io thread from any
// other thread but an io thread, posts from the thread of another io
// service (no io thread waits for another), and works directly on a
// stopped pool. The running flag is atomic; once it is clear the session
// reports nothing more.
#include <atomic>
#include <memory>
#include <string>

#include "HttpAPI/Net/src/session/session_param.h"

namespace wj {
class io_service;
}
namespace WJNetNS {
class session_conn;
}

class WJP2PTunnel {
public:
    WJP2PTunnel();
    ~WJP2PTunnel();
    WJP2PTunnel(const WJP2PTunnel&) = delete;
    WJP2PTunnel& operator=(const WJP2PTunnel&) = delete;

    // The parameters that the start routine fills.
    session_param& param() { return m_param; }
    void set_running(bool on) { m_state->running.exchange(on, std::memory_order_acq_rel); }
    bool running() const { return m_state->running.load(std::memory_order_acquire); }

    // Posts the start step: a previous session is stopped (its tunnel
    // closed) and a new one asks the service with the login JSON and a copy
    // of the parameters. Nothing happens while the running flag is clear.
    void Start(const std::string& login_json);
    // Stops and releases the session, if any, on the io thread.
    void Stop();

    wj::io_service& io() { return *m_io; }

private:
    // What the posted handlers hold.
    struct state {
        std::atomic<bool> running{false};
        std::shared_ptr<WJNetNS::session_conn> session;  // io thread only
    };

    wj::io_service* m_io;
    std::shared_ptr<state> m_state;
    session_param m_param;
};
