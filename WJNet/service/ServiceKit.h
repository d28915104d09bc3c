#pragma once
// Pieces shared by the device services that speak the private protocol on
// a socket of their own (two-way talk, thumbnails, downloads): the login
// wait, the message head, the reply check, a socket that another thread may
// shut down, a counting semaphore, the monotonic clock and files created
// without following symbolic links.
//
// Threads: service_socket's open and close run on the service's task; kill
// runs on any thread (the stop). Its mutex guards only the descriptor's
// change and the shutdown, never a blocking receive or send. The semaphore
// is for any thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "MsgBuf.h"
#include "MsgHeadWrap.h"
#include "WJSyncSocketWrapper.h"
#include "sl_event.h"

class DevConnection;

namespace wjsvc {

// A counting semaphore: post(n) adds n counts, wait takes one.
class counting_semaphore {
public:
    void post(unsigned n = 1);
    // True when a count was taken within ms (SL_EVENT_INFINITE: no limit).
    bool wait(unsigned ms);

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    unsigned m_count = 0;
};

// Monotonic milliseconds.
uint64_t now_ms();

// The login event polled without waiting.
bool logged_in(DevConnection& dev);

// Waits until the connection is logged in, polling the stop event every
// service_login_poll_ms. False when the stop event or the stop flag is set,
// or the connection is then not logged in.
bool wait_login(DevConnection& dev, sl_event* stop_event, const std::atomic<bool>& stopped);

// A request head: the connection's two protection bits, sub command 0, the
// next process-wide sequence number.
MsgHeadWrap service_head(DevConnection& dev, uint16_t main, uint32_t length);

// The reply answers this request: same main and sub command and sequence.
bool reply_matches(const MsgBuf& reply, const MsgHeadWrap& request);

// The socket of one service.
class service_socket {
public:
    service_socket(DevConnection* dev, const char* name);
    ~service_socket();

    struct options {
        unsigned send_ms;
        unsigned recv_ms;
        int receive_buffer;  // 0: the system's
    };
    // Closes any socket, makes a TCP socket to the login's real address and
    // port with the options and connects within service_connect_ms. False
    // when stopped is set (checked under the lock once the socket exists,
    // so a stop's kill is never missed) or any step fails.
    bool open(const options& o, const std::atomic<bool>& stopped);
    // Shuts the socket down in both directions: a blocked receive returns.
    void kill();
    // Closes the socket (the service's own task).
    void close();
    WJSyncSocketWrapper& get() { return m_socket; }

private:
    DevConnection* m_dev;
    std::mutex m_mutex;
    WJSyncSocketWrapper m_socket;
};

// Creates path for writing: O_CREAT | O_EXCL | O_NOFOLLOW, so an existing
// file or a symbolic link is never opened. -1 on failure (errno tells).
int create_new_file(const std::string& path);
// Writes all bytes and closes the descriptor; true when everything was
// written and the close succeeded.
bool write_and_close(int fd, const void* data, std::size_t length);

// Makes a folder and its missing parents (mode 0777 before the umask);
// true when it exists as a folder afterwards.
bool make_folders(const std::string& folder);

}  // namespace wjsvc
