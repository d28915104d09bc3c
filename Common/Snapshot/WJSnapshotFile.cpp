#include "WJSnapshotFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool in_sticky_folder(const std::string& path)
{
    const std::string folder = folder_of(path);
    struct stat st;
    return ::stat(folder.empty() ? "." : folder.c_str(), &st) == 0 && (st.st_mode & S_ISVTX);
}

// A file made anew in the folder of path under a name of its own (never
// one that was there): its descriptor, or -1; its name in temp.
int open_beside(const std::string& path, std::string& temp)
{
    static std::atomic<unsigned> counter{0};
    const std::string folder = folder_of(path);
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

// The new file made the older one's owner and group; false where the
// system does not let this user give it them.
bool take_owner(int fd, const struct stat& older)
{
    struct stat made;
    if (::fstat(fd, &made) != 0)
        return false;
    return (made.st_uid == older.st_uid && made.st_gid == older.st_gid) ||
           ::fchown(fd, older.st_uid, older.st_gid) == 0;
}

enum class Beside { written, not_whole, not_placed };

// The picture in a new file beside the path, put in the place of the
// older file (when there is one) once whole.
Beside write_beside(const std::string& path, const uint8_t* data, std::size_t length, const struct stat* older)
{
    std::string temp;
    const int fd = open_beside(path, temp);
    if (fd < 0)
        return Beside::not_placed;
    if (older && !take_owner(fd, *older)) {
        ::close(fd);
        ::unlink(temp.c_str());
        return Beside::not_placed;
    }
    bool whole = write_all(fd, data, length);
    // After the bytes: a write by another user than root clears the set-id bits.
    const bool moded = !older || ::fchmod(fd, older->st_mode & 07777) == 0;
    whole = whole && ::fsync(fd) == 0;
    whole = ::close(fd) == 0 && whole;
    if (!whole || !moded) {
        ::unlink(temp.c_str());
        return whole ? Beside::not_placed : Beside::not_whole;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return Beside::not_placed;
    }
    return Beside::written;
}

// Over the path itself, opened as fopen(path, "wb") opens it.
bool write_in_place(const std::string& path, const uint8_t* data, std::size_t length)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    struct stat written;
    const bool regular = ::fstat(fd, &written) == 0 && S_ISREG(written.st_mode);
    // A device or a pipe takes no flush to the disk.
    bool whole = write_all(fd, data, length) && (!regular || ::fsync(fd) == 0);
    whole = ::close(fd) == 0 && whole;
    struct stat named;
    if (!whole && regular && ::lstat(path.c_str(), &named) == 0 && named.st_dev == written.st_dev &&
        named.st_ino == written.st_ino)
        ::unlink(path.c_str());
    return whole;
}

}  // namespace

bool wj_write_snapshot(const std::string& path, const uint8_t* data, std::size_t length)
{
    if (path.empty() || (!data && length > 0))
        return false;
    struct stat older;
    const bool existed = ::lstat(path.c_str(), &older) == 0;
    if (existed && !S_ISREG(older.st_mode))
        return write_in_place(path, data, length);
    // An older file is replaced only where it could have been written over.
    if (existed && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return false;
    // Another user's file in a shared folder with the sticky bit is left to
    // the kernel's rules for such folders, which decide on its opening as
    // they always did (root too is refused there where they say so).
    if (existed && older.st_uid != ::geteuid() && in_sticky_folder(path))
        return write_in_place(path, data, length);
    switch (write_beside(path, data, length, existed ? &older : nullptr)) {
    case Beside::written:
        return true;
    case Beside::not_whole:
        return false;
    case Beside::not_placed:
        break;
    }
    return write_in_place(path, data, length);
}
