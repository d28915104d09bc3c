#pragma once
// Plain loopback sockets for the fake devices: a listener on 127.0.0.1 (or
// ::1) with a port the system chooses, bounded accepts, reads and writes. Every wait
// has a limit, so a fake never hangs a test.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace wjfake {

// A TCP listener on address (127.0.0.1 by default; an IPv6 address such as
// ::1 listens for IPv6 only) and port (0: any free port). Closed by its
// destructor; not ok() when the address cannot be bound (no IPv6 here).
class LoopbackListener {
public:
    explicit LoopbackListener(const std::string& address = "127.0.0.1", uint16_t port = 0);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool ok() const { return fd_ >= 0; }
    uint16_t port() const { return port_; }
    int fd() const { return fd_; }
    // The next connection, or -1 after timeout_ms without one.
    int accept_for(int timeout_ms);
    void close();

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// The accept loop of a fake serving several connections: until stopping
// is set (read under mutex), each new connection goes to on_accept, called
// with mutex held; one accepted after the stop is closed.
void accept_until_stopped(LoopbackListener& listener, std::mutex& mutex, const bool& stopping,
                          const std::function<void(int fd)>& on_accept);

// Reads exactly n bytes within timeout_ms in all; false on a close, an
// error or the limit.
bool read_exact(int fd, void* data, std::size_t n, int timeout_ms);
// Writes all n bytes (MSG_NOSIGNAL); false on an error.
bool write_all(int fd, const void* data, std::size_t n);
// Whether the peer closed fd within timeout_ms (pending bytes are read and dropped).
bool wait_closed(int fd, int timeout_ms);

}  // namespace wjfake

namespace wjfake {

// A listener on 127.0.0.1 whose accept queue is kept full, so that a further
// connect gets no answer at all (its SYN is dropped) until it times out.
class UnansweringListener {
public:
    UnansweringListener();
    ~UnansweringListener();
    UnansweringListener(const UnansweringListener&) = delete;
    UnansweringListener& operator=(const UnansweringListener&) = delete;
    bool ok() const { return ok_; }
    uint16_t port() const { return listener_.port(); }

private:
    LoopbackListener listener_;
    int fillers_[4] = {-1, -1, -1, -1};
    bool ok_ = false;
};

}  // namespace wjfake
