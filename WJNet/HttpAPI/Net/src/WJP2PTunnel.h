#pragma once
// The object behind a P2P tunnel handle: a device session without an
// owning device object, on an io service of the pool. A session without
// an owner never resolves, connects or calls back, so a tunnel could never
// carry anything: Start reports failure (the start routine then gives no
// handle) instead of keeping an idle session behind a handle that never
// works.
//
// Threads: Start and Stop may be called on any thread; the session is
// created and stopped on the io thread only (Stop waits for it, inline on
// the io thread itself, directly on a stopped pool). The running flag is
// written with atomic exchanges.
#include <atomic>
#include <memory>
#include <string>

#include "session_param.h"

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
    void set_running(bool on) { m_running.exchange(on, std::memory_order_acq_rel); }
    bool running() const { return m_running.load(std::memory_order_acquire); }

    // Always false: no session can log in without a device object.
    bool Start(const std::string& login_json);
    // Stops and releases the session, if any, on the io thread.
    void Stop();

private:
    std::atomic<bool> m_running{false};
    wj::io_service* m_io;
    std::shared_ptr<WJNetNS::session_conn> m_session;  // io thread only
    session_param m_param;
};
