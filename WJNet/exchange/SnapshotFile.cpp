#include "exchange/SnapshotFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace wj {
namespace exchange {

namespace {

// A file made anew in the folder of path under a name of its own (never
// one that was there): its descriptor, or -1; its name in temp.
int open_beside(const std::string& path, std::string& temp)
{
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    for (int tries = 0; tries < 100; ++tries) {
        char name[64];
        std::snprintf(name, sizeof(name), ".snapshot-%ld-%u.tmp", static_cast<long>(::getpid()),
                      counter.fetch_add(1));
        temp = folder + name;
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool write_all(int fd, const uint8_t* data, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool write_snapshot(const std::string& path, const std::vector<uint8_t>& picture)
{
    // An older file of the path is replaced only by a whole picture, and
    // only where it could have been written over.
    struct stat older;
    const bool existed = ::stat(path.c_str(), &older) == 0;
    if (existed && ::access(path.c_str(), W_OK) != 0)
        return false;
    std::string temp;
    const int fd = open_beside(path, temp);
    if (fd < 0)
        return false;
    bool whole = write_all(fd, picture.data(), picture.size());
    if (whole && existed)
        whole = ::fchmod(fd, older.st_mode & 07777) == 0;
    whole = whole && ::fsync(fd) == 0;
    whole = ::close(fd) == 0 && whole;
    whole = whole && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!whole)
        ::unlink(temp.c_str());
    return whole;
}

}  // namespace exchange
}  // namespace wj
