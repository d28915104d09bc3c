#include "WJSnapshotFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SnapshotFileLocks.h"
#include "SnapshotFileOps.h"
#include "SnapshotWriteRule.h"
#include "WJTiming.h"

namespace {

const WJSnapshotFileOps& ops() { return wj_snapshot_file_ops(); }

using Clock = std::chrono::steady_clock;

const char kAccessList[] = "system.posix_acl_access";
const char kTempPrefix[] = ".snapshot-";
const char kTempSuffix[] = ".tmp";

// Makes a step, again while it is interrupted: what follows it. `call`
// answers the step's errno, 0 when it succeeded; `state` tells the rule the
// rest of what it decides by.
template <typename Call>
WJSnapshotAction make(WJSnapshotStepState state, Call call)
{
    for (;;) {
        state.error = call();
        const WJSnapshotAction action = CSnapshotWriteRule::Next(state);
        if (action != WJSnapshotAction::again)
            return action;
    }
}

template <typename Call>
WJSnapshotAction make(WJSnapshotStep step, Call call, unsigned names_tried = 0)
{
    WJSnapshotStepState state;
    state.step = step;
    state.names_tried = names_tried;
    return make(state, call);
}

int error_of(bool done) { return done ? 0 : errno; }

// Closes fd (whatever the close answers, the descriptor is gone): what
// follows. `kept`: every byte of the picture is where the close cannot take
// it back (flushed to the disk, or handed to a pipe's or a device's reader).
WJSnapshotAction close_file(int fd, bool kept)
{
    WJSnapshotStepState state;
    state.step = WJSnapshotStep::close;
    state.kept = kept;
    return make(state, [&] { return error_of(ops().close(fd) == 0); });
}

// The end of the longest wait `ms` of the timing setting from now.
Clock::time_point deadline_in(unsigned ms) { return Clock::now() + std::chrono::milliseconds(ms); }

WJSnapshotKind kind_of(mode_t mode)
{
    if (S_ISREG(mode))
        return WJSnapshotKind::regular;
    if (S_ISLNK(mode))
        return WJSnapshotKind::link;
    if (S_ISFIFO(mode))
        return WJSnapshotKind::fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return WJSnapshotKind::device;
    if (S_ISDIR(mode))
        return WJSnapshotKind::folder;
    return WJSnapshotKind::other;
}

// The folder of a path ("." for a bare name) and the name in it.
void split(const std::string& path, std::string& folder, std::string& name)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = path;
        return;
    }
    folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    name = path.substr(slash + 1);
}

bool in_sticky_folder(const std::string& path)
{
    std::string folder, name;
    split(path, folder, name);
    struct stat st;
    return ::stat(folder.c_str(), &st) == 0 && (st.st_mode & S_ISVTX);
}

WJSnapshotLook look_at(const std::string& path, struct stat& older)
{
    WJSnapshotLook look;
    if (::lstat(path.c_str(), &older) != 0) {
        look.error = errno;
        return look;
    }
    look.kind = kind_of(older.st_mode);
    if (look.kind == WJSnapshotKind::regular) {
        look.writable = ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
        look.of_another_in_sticky = older.st_uid != ::geteuid() && in_sticky_folder(path);
    }
    return look;
}

// The bytes from `written` on; the errno that stopped them, 0 once all are.
int write_rest(int fd, const uint8_t* data, std::size_t length, std::size_t& written)
{
    while (written < length) {
        const ssize_t n = ops().write(fd, data + written, length - written);
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The exclusive advisory lock of fd: waits for another program that holds
// it until `deadline` at the latest (EWOULDBLOCK then), asking again every
// snapshot lock poll of the timing setting. The errno, 0 once it is held.
int lock_until(int fd, Clock::time_point deadline)
{
    for (;;) {
        if (ops().flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EWOULDBLOCK)
            return errno;
        const auto now = Clock::now();
        if (now >= deadline)
            return EWOULDBLOCK;
        const auto tick = std::chrono::milliseconds(std::max(1u, wj_timing().snapshot_lock_poll_ms.load()));
        std::this_thread::sleep_for(std::min<Clock::duration>(tick, deadline - now));
    }
}

// ------------------------------------------------------------ leftovers

// The names of the new files this process's writers have under way (a
// name is the process's once: its pid and a count). A file of this
// process's pid under another name is a leftover of an earlier process that
// had the same pid (a program started anew in a container often has).
class NamesInUse {
public:
    static NamesInUse& Instance()
    {
        // Never destroyed: a writer on another thread may still use it
        // while the process ends.
        static NamesInUse* const names = new NamesInUse;
        return *names;
    }
    void Add(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_names.insert(name);
    }
    void Remove(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_names.erase(name);
    }
    bool Has(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_names.count(name) != 0;
    }

private:
    std::mutex m_mutex;
    std::set<std::string> m_names;
};

// ".snapshot-<pid>-<n>.tmp": the pid of the writer that made it.
bool leftover_name(const char* name, long& pid)
{
    const std::size_t prefix = sizeof(kTempPrefix) - 1, suffix = sizeof(kTempSuffix) - 1;
    const std::size_t length = std::strlen(name);
    if (length <= prefix + suffix || std::strncmp(name, kTempPrefix, prefix) != 0 ||
        std::strcmp(name + length - suffix, kTempSuffix) != 0)
        return false;
    const char* p = name + prefix;
    const char* const end = name + length - suffix;
    pid = 0;
    const char* digits = p;
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
        pid = pid * 10 + (*p - '0');
    if (p == digits || p - digits > 10 || p == end || *p != '-')
        return false;
    digits = ++p;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    }
    return p != digits && p == end;
}

// Removes the new files beside paths of the folder whose writers are gone:
// a writer holds an advisory lock on its file for as long as it may put it
// in place, and the system lets go of it when the writer ends, however it
// ends. The names this process's writers have under way are theirs (where
// the lock is one per process, as on a network file system, it would not
// tell them apart). Best effort: what cannot be looked at or removed stays.
void remove_leftovers(int folder, const std::string& keep)
{
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return;
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return;
    }
    std::vector<std::string> names;
    const long self = static_cast<long>(::getpid());
    while (const dirent* entry = ::readdir(dir)) {
        long pid = 0;
        if (leftover_name(entry->d_name, pid) && keep != entry->d_name &&
            (pid != self || !NamesInUse::Instance().Has(entry->d_name)))
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        struct stat named;
        if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode))
            continue;
        const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened, still;
        // Still under its name once locked: no other remover took it meanwhile.
        if (::fstat(fd, &opened) == 0 && same_file(opened, named) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folder, name.c_str(), &still, AT_SYMLINK_NOFOLLOW) == 0 && same_file(still, opened))
            ::unlinkat(folder, name.c_str(), 0);
        ::close(fd);
    }
}

// ------------------------------------------------------ beside the path

enum class Beside { written, failed, in_place };

// The new file of a writer beside the path: its descriptor, a second one
// that keeps the file's lock until the file is in place or removed, and its
// name in the folder.
struct NewFile {
    int folder = -1;
    int fd = -1;
    int lock = -1;
    std::string name;
    std::string reserved;  // the name in NamesInUse, while it is there

    ~NewFile()
    {
        Release();
        if (fd >= 0)
            ::close(fd);
        if (lock >= 0)
            ::close(lock);
        if (folder >= 0)
            ::close(folder);
    }
    // A name of this process's writers until the file is in place or removed.
    void Reserve(const char* made)
    {
        Release();
        reserved = made;
        NamesInUse::Instance().Add(reserved);
    }
    void Release()
    {
        if (!reserved.empty())
            NamesInUse::Instance().Remove(reserved);
        reserved.clear();
    }
    // Removed, with its name: while the lock is held the name is still its own.
    void discard()
    {
        if (!name.empty())
            ::unlinkat(folder, name.c_str(), 0);
        name.clear();
    }
};

// Made anew in the folder under a name of its own, and marked as its
// writer's with a lock: go_on, or what the rule says to do instead.
WJSnapshotAction create(NewFile& file)
{
    static std::atomic<unsigned> counter{0};
    for (unsigned tried = 1;; ++tried) {
        char name[64];
        std::snprintf(name, sizeof(name), "%s%ld-%u%s", kTempPrefix, static_cast<long>(::getpid()),
                      counter.fetch_add(1), kTempSuffix);
        file.Reserve(name);
        WJSnapshotAction action = make(
            WJSnapshotStep::create,
            [&] {
                file.fd = ops().openat(file.folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                return error_of(file.fd >= 0);
            },
            tried);
        if (action == WJSnapshotAction::another_name)
            continue;
        if (action != WJSnapshotAction::go_on)
            return action;
        file.name = name;
        file.lock = ::fcntl(file.fd, F_DUPFD_CLOEXEC, 0);
        if (file.lock < 0) {
            file.discard();
            return WJSnapshotAction::fail;
        }
        const auto deadline = deadline_in(wj_timing().snapshot_lock_wait_ms.load());
        action = make(WJSnapshotStep::lock, [&] { return lock_until(file.lock, deadline); });
        if (action == WJSnapshotAction::fail) {
            file.discard();
            return action;
        }
        // A remover that took it for a leftover before it was locked has
        // removed it: a name taken, as far as this writer goes.
        struct stat made, named;
        if (::fstat(file.fd, &made) == 0 && ::fstatat(file.folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(made, named))
            return WJSnapshotAction::go_on;
        file.name.clear();
        ::close(file.fd);
        ::close(file.lock);
        file.fd = file.lock = -1;
        WJSnapshotStepState taken;
        taken.step = WJSnapshotStep::create;
        taken.error = EEXIST;
        taken.names_tried = tried;
        if (CSnapshotWriteRule::Next(taken) != WJSnapshotAction::another_name)
            return WJSnapshotAction::fail;
    }
}

// The older file's owner and group; nothing to do where they are the new
// file's already.
WJSnapshotAction take_owner(int fd, const struct stat& older)
{
    struct stat made;
    if (::fstat(fd, &made) == 0 && made.st_uid == older.st_uid && made.st_gid == older.st_gid)
        return WJSnapshotAction::go_on;
    return make(WJSnapshotStep::own, [&] { return error_of(ops().fchown(fd, older.st_uid, older.st_gid) == 0); });
}

// The value of an extended attribute of the path (not followed); false
// where it cannot be read.
bool attribute_of(const std::string& path, const char* name, std::vector<char>& value)
{
    for (int tries = 0; tries < 4; ++tries) {
        const ssize_t size = ::lgetxattr(path.c_str(), name, nullptr, 0);
        if (size < 0)
            return false;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::lgetxattr(path.c_str(), name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE)  // grown meanwhile: once more
            return false;
    }
    return false;
}

// The older file's extended attributes (its access list among them) on the
// new file, as far as the file system and the user allow; an access list
// that the new file took from its folder, where the older file had none,
// is taken away again, so that its permissions alone decide as before.
WJSnapshotAction copy_attributes(const std::string& path, int fd)
{
    std::vector<char> names;
    for (int tries = 0; tries < 4; ++tries) {
        const ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
        if (size <= 0)
            break;
        names.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::llistxattr(path.c_str(), names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            break;
        }
        names.clear();
        if (errno != ERANGE)
            break;
    }
    bool access_list = false;
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        const std::size_t length = strnlen(name, names.size() - at);
        at += length + 1;
        if (length == 0 || !attribute_of(path, name, value))
            continue;
        access_list = access_list || std::strcmp(name, kAccessList) == 0;
        const WJSnapshotAction action = make(WJSnapshotStep::attributes, [&] {
            return error_of(ops().fsetxattr(fd, name, value.data(), value.size(), 0) == 0);
        });
        if (action == WJSnapshotAction::fail)
            return action;
    }
    if (!access_list)
        ::fremovexattr(fd, kAccessList);
    return WJSnapshotAction::go_on;
}

// The picture in a new file beside the path, put in the place of the
// older file (when there is one) once whole.
Beside write_beside(const std::string& path, const uint8_t* data, std::size_t length, const struct stat* older)
{
    std::string folder, name;
    split(path, folder, name);
    NewFile file;
    file.folder = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    WJSnapshotAction action = WJSnapshotAction::go_on;
    if (file.folder < 0) {
        WJSnapshotStepState state;
        state.error = errno;
        action = CSnapshotWriteRule::Next(state);
    } else {
        remove_leftovers(file.folder, name);
        action = create(file);
    }
    if (action == WJSnapshotAction::go_on && older)
        action = take_owner(file.fd, *older);
    std::size_t written = 0;
    if (action == WJSnapshotAction::go_on)
        action = make(WJSnapshotStep::write, [&] { return write_rest(file.fd, data, length, written); });
    // After the bytes: a write clears the set-id bits and a file's
    // capabilities, and an access list sets the group's permissions.
    if (action == WJSnapshotAction::go_on && older)
        action = copy_attributes(path, file.fd);
    if (action == WJSnapshotAction::go_on && older)
        action = make(WJSnapshotStep::mode,
                      [&] { return error_of(ops().fchmod(file.fd, older->st_mode & 07777) == 0); });
    if (action == WJSnapshotAction::go_on)
        action = make(WJSnapshotStep::flush, [&] { return error_of(ops().fsync(file.fd) == 0); });
    if (action == WJSnapshotAction::go_on) {
        const int fd = file.fd;
        file.fd = -1;
        action = close_file(fd, true);
    }
    if (action == WJSnapshotAction::go_on)
        action = make(WJSnapshotStep::rename, [&] {
            return error_of(ops().renameat(file.folder, file.name.c_str(), file.folder, name.c_str()) == 0);
        });
    if (action == WJSnapshotAction::go_on) {
        file.name.clear();
        return Beside::written;
    }
    file.discard();
    return action == WJSnapshotAction::in_place ? Beside::in_place : Beside::failed;
}

// --------------------------------------------------- over or through the path

// A pipe or a device: the bytes at its reader's pace from `written` on, but
// no longer than the pipe wait of the timing setting for the whole picture:
// a reader that has not taken every byte by then (one that takes none, or
// one that takes a page at a time) fails the picture (ETIMEDOUT), and one
// that went away fails it (EPIPE) without the signal the system adds
// (SIGPIPE, which would end the program): it is held back on this thread
// meanwhile, and the one the write raised is taken. The errno, 0 once every
// byte went.
int write_stream(int fd, const uint8_t* data, std::size_t length, std::size_t& written)
{
    const auto deadline = deadline_in(wj_timing().snapshot_pipe_wait_ms.load());
    sigset_t pipe_signal, pending, old;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigemptyset(&pending);
    const bool was_pending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    int error = 0;
    while (written < length) {
        const ssize_t n = ops().write(fd, data + written, length - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            if (written < length && Clock::now() >= deadline) {
                error = ETIMEDOUT;
                break;
            }
            continue;
        }
        if (n == 0) {
            error = ENOSPC;
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            error = errno;
            break;
        }
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            error = ETIMEDOUT;
            break;
        }
        // Rounded up: a poll that ends before the deadline only asks again.
        const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        struct pollfd ready = {fd, POLLOUT, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(std::min<decltype(left_ms)>(left_ms, INT_MAX)));
        if (polled == 0)
            continue;
        if (polled < 0 && errno != EINTR) {
            error = errno;
            break;
        }
    }
    if (error == EPIPE && !was_pending) {
        const struct timespec none = {0, 0};
        while (::sigtimedwait(&pipe_signal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return error;
}

// Whether the path, a link followed, leads to nothing (a link that leads
// nowhere too): a file the open makes there is the writer's own.
bool leads_nowhere(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Removes the file that the path (a link followed) names, where it is still
// `opened`.
void remove_named(const std::string& path, const struct stat& opened)
{
    char* const real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return;
    struct stat named;
    if (::lstat(real, &named) == 0 && same_file(named, opened))
        ::unlink(real);
    std::free(real);
}

enum class InPlace { written, failed, removed };

// Over the path itself: opened as fopen(path, "wb") opens it, following a
// link, but without waiting for the reader of a pipe and without cutting a
// regular file before room for the picture is taken. A file the open made
// (the path led nowhere) is removed again when the picture fails; `removed`
// when the file was removed by another writer of it before this one had its
// turn.
//
// The file's locks (this process's writers' and other programs') are waited
// for until `lock_deadline` together.
InPlace write_in_place_once(const std::string& path, const uint8_t* data, std::size_t length,
                            WJSnapshotRoute route, Clock::time_point lock_deadline)
{
    const bool nothing_before = leads_nowhere(path);
    int fd = -1;
    if (make(WJSnapshotStep::open, [&] {
            fd = ops().openat(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
            return error_of(fd >= 0);
        }) != WJSnapshotAction::go_on)
        return InPlace::failed;
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !CSnapshotWriteRule::Writable(route, kind_of(opened.st_mode))) {
        ::close(fd);
        return InPlace::failed;
    }
    std::size_t written = 0;
    if (!S_ISREG(opened.st_mode)) {
        // A device or a pipe takes no room, no cut and no flush to the disk:
        // the bytes a write took are its reader's, and a close cannot take
        // them back. One writer at a time within the process, as over a
        // file: the bytes of two pictures never mixed for the reader.
        const CSnapshotFileLocks::Hold turn(CSnapshotFileLocks::Instance(), opened.st_dev, opened.st_ino,
                                            lock_deadline);
        if (!turn.Held()) {
            ::close(fd);
            return InPlace::failed;
        }
        const bool whole = make(WJSnapshotStep::write, [&] { return write_stream(fd, data, length, written); }) ==
                           WJSnapshotAction::go_on;
        return close_file(fd, whole) == WJSnapshotAction::go_on && whole ? InPlace::written : InPlace::failed;
    }
    // Made by this open, and empty: removed again where the picture fails.
    const bool made_here = nothing_before && opened.st_size == 0;
    // One writer at a time: within the process, then across processes,
    // both until the one deadline (a lock still held then: EWOULDBLOCK).
    const CSnapshotFileLocks::Hold hold(CSnapshotFileLocks::Instance(), opened.st_dev, opened.st_ino,
                                        lock_deadline);
    if (make(WJSnapshotStep::lock, [&] { return hold.Held() ? lock_until(fd, lock_deadline) : EWOULDBLOCK; }) ==
        WJSnapshotAction::fail) {
        ::close(fd);
        return InPlace::failed;
    }
    struct stat before;
    if (::fstat(fd, &before) != 0)
        before = opened;
    if (before.st_nlink == 0) {
        // Made and removed again by a writer whose picture failed.
        ::close(fd);
        return InPlace::removed;
    }
    // Not a byte written over: the older file as it was (the room taken
    // for the picture let go), or none where this open made it.
    const auto untouched = [&] {
        struct stat now;
        if (::fstat(fd, &now) == 0 && now.st_size != before.st_size)
            (void)!::ftruncate(fd, before.st_size);
        if (made_here)
            remove_named(path, opened);
        ::close(fd);
        return InPlace::failed;
    };
    WJSnapshotAction action = WJSnapshotAction::go_on;
    if (length > 0) {
        action = make(WJSnapshotStep::reserve, [&] {
            return error_of(ops().fallocate(fd, 0, 0, static_cast<off_t>(length)) == 0);
        });
        if (action == WJSnapshotAction::fail)
            return untouched();
    }
    action = make(WJSnapshotStep::write, [&] { return write_rest(fd, data, length, written); });
    if (action != WJSnapshotAction::go_on && written == 0)
        return untouched();
    if (action == WJSnapshotAction::go_on)
        action = make(WJSnapshotStep::cut,
                      [&] { return error_of(ops().ftruncate(fd, static_cast<off_t>(length)) == 0); });
    if (action == WJSnapshotAction::go_on)
        action = make(WJSnapshotStep::flush, [&] { return error_of(ops().fsync(fd) == 0); });
    if (action != WJSnapshotAction::go_on) {
        // What a cutting open and the bytes written would have left.
        (void)!::ftruncate(fd, static_cast<off_t>(written));
        if (made_here)
            remove_named(path, opened);
    }
    const WJSnapshotAction closed = close_file(fd, action == WJSnapshotAction::go_on);
    if (action == WJSnapshotAction::go_on && closed == WJSnapshotAction::go_on)
        return InPlace::written;
    // Not whole: removed where the path still names it and the folder allows.
    struct stat named;
    if (::lstat(path.c_str(), &named) == 0 && same_file(named, opened))
        ::unlink(path.c_str());
    else if (made_here)
        remove_named(path, opened);
    return InPlace::failed;
}

bool write_in_place(const std::string& path, const uint8_t* data, std::size_t length, WJSnapshotRoute route)
{
    // The longest wait for the file's locks, whichever writers hold them.
    const auto lock_deadline = deadline_in(wj_timing().snapshot_lock_wait_ms.load());
    // A file another writer made and removed again while this one waited
    // for its turn: the path is opened anew.
    for (unsigned tries = 0; tries < CSnapshotWriteRule::kMaxNames; ++tries) {
        const InPlace result = write_in_place_once(path, data, length, route, lock_deadline);
        if (result != InPlace::removed)
            return result == InPlace::written;
    }
    return false;
}

}  // namespace

bool wj_write_snapshot(const std::string& path, const uint8_t* data, std::size_t length)
{
    if (path.empty() || (!data && length > 0))
        return false;
    struct stat older;
    const WJSnapshotLook look = look_at(path, older);
    const WJSnapshotRoute route = CSnapshotWriteRule::Route(look);
    switch (route) {
    case WJSnapshotRoute::refused:
        return false;
    case WJSnapshotRoute::over:
    case WJSnapshotRoute::through:
        return write_in_place(path, data, length, route);
    case WJSnapshotRoute::beside:
        break;
    }
    switch (write_beside(path, data, length, look.kind == WJSnapshotKind::regular ? &older : nullptr)) {
    case Beside::written:
        return true;
    case Beside::failed:
        return false;
    case Beside::in_place:
        break;
    }
    return write_in_place(path, data, length, WJSnapshotRoute::over);
}
