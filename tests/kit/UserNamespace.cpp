/*
 * Moves the calling process into a new user namespace, together with any namespaces in flags, and
 * maps its own user and group to id 0 there.
 */
#include "UserNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wjkit {

namespace {

bool WriteFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A short write counts as a failure.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

}  // namespace

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool EnterUserNamespace(int flags, std::string* why)
{
    // The ids are read before unshare, while they still name the outside user and group.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | flags) != 0) {
        *why = ErrnoText("unshare of a user namespace and its companions");
        return false;
    }
    // Needed before the group map by an unprivileged user; absent on old kernels.
    WriteFile("/proc/self/setgroups", "deny");
    // "0 uid 1" maps a single id: 0 inside is uid outside.
    if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        *why = ErrnoText("user namespace map");
        return false;
    }
    return true;
}

}  // namespace wjkit
