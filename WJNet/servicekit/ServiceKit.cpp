/*
 * Small POSIX helpers for the services: a steady-clock millisecond count, a login check without
 * waiting, exclusive file creation with a full write and close, and a folder chain built one path
 * prefix at a time.
 */
#include "servicekit/ServiceKit.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "DevConnection.h"
#include "sl_event.h"

namespace wjsvc {

uint64_t now_ms()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool logged_in(DevConnection& dev) { return sl_event_wait(dev.login_event(), 0) == 1; }

int create_new_file(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool write_and_close(int fd, const void* data, std::size_t length)
{
    const auto* p = static_cast<const uint8_t*>(data);
    bool ok = true;
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        // A write interrupted by a signal is retried; any other error or a zero-byte write ends
        // the loop as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 && ok;
}

bool make_folders(const std::string& folder)
{
    if (folder.empty())
        return false;
    std::string path;
    std::size_t at = 0;
    // Each prefix up to a slash is made in turn: for a/b/c the paths a, a/b and a/b/c; a leading
    // slash gives an empty first prefix, which is skipped.
    while (at <= folder.size()) {
        const std::size_t slash = folder.find('/', at);
        const std::size_t end = slash == std::string::npos ? folder.size() : slash;
        path = folder.substr(0, end);
        if (!path.empty() && ::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    struct stat st;
    // EEXIST is also returned for a file of that name, so the last stat checks that a folder is
    // really there.
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace wjsvc
