#pragma once
// Small pieces shared by the device services that speak the private
// protocol on a socket of their own (two-way talk, thumbnails, downloads):
// the login event polled, the monotonic clock and files created without
// following symbolic links. The socket itself is wj::service::ServiceSocket.
//
// Threads: every function may be called from any thread.
#include <cstddef>
#include <cstdint>
#include <string>

class DevConnection;

namespace wjsvc {

// Monotonic milliseconds.
uint64_t now_ms();

// The login event polled without waiting.
bool logged_in(DevConnection& dev);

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
