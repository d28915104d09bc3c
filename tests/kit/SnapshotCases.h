#pragma once
// The snapshot writer's file steps made to fail (SnapshotFileOps.h), for
// the tests of the writer and of the calls of both libraries that write
// pictures to files:
// - SnapshotFaults: while one lives, each step named in its faults fails
//   with the fault's errno (a write after writing half of what it was
//   given, a close after closing), and a watcher sees every step before it
//   is made;
// - kSnapshotFaultRows: every errno of every step the writer decides on,
//   with what the caller then sees, over an older file of another user
//   (which the writer gives the new file: as root) with an extended
//   attribute (which it copies);
// - SnapshotOlderFile: that older file, and the check of what is left;
// - RunSnapshotReadOnlyMountRows: a folder whose mount is read-only with a
//   writable file bound over one of its paths, on a small disk.
// Needs the writer linked in statically (a library's core, not the shared
// library, whose copy of the writer a test cannot reach).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "SnapshotFileOps.h"
#include "SmallDisk.h"
#include "SnapshotWriteRule.h"
#include "TestUtil.h"
#include "WJTiming.h"

namespace wjkit {

struct SnapshotFault {
    WJSnapshotStep step;
    int error;
    bool over = false;        // a step of the write over the path, not beside it
    bool every_time = false;  // else only the first time the step is made
};

inline const char* SnapshotStepName(WJSnapshotStep step)
{
    switch (step) {
    case WJSnapshotStep::create: return "create";
    case WJSnapshotStep::own: return "own";
    case WJSnapshotStep::attributes: return "attributes";
    case WJSnapshotStep::mode: return "mode";
    case WJSnapshotStep::rename: return "rename";
    case WJSnapshotStep::open: return "open";
    case WJSnapshotStep::reserve: return "reserve";
    case WJSnapshotStep::cut: return "cut";
    case WJSnapshotStep::lock: return "lock";
    case WJSnapshotStep::write: return "write";
    case WJSnapshotStep::flush: return "flush";
    case WJSnapshotStep::close: return "close";
    }
    return "?";
}

class SnapshotFaults {
public:
    // Sees a step before it is made (over: of the write over the path).
    using Watch = std::function<void(WJSnapshotStep step, bool over)>;

    explicit SnapshotFaults(std::vector<SnapshotFault> faults, Watch watch = nullptr)
        : m_faults(std::move(faults)), m_met(m_faults.size(), false), m_watch(std::move(watch))
    {
        Active() = this;
        wj_snapshot_use_file_ops(&Ops());
    }
    ~SnapshotFaults()
    {
        wj_snapshot_use_file_ops(nullptr);
        Active() = nullptr;
    }
    SnapshotFaults(const SnapshotFaults&) = delete;
    SnapshotFaults& operator=(const SnapshotFaults&) = delete;

    // The faults that were never met (their step was not made): empty
    // when each one was.
    std::string Unmet() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::string unmet;
        for (size_t i = 0; i < m_faults.size(); ++i)
            if (!m_met[i])
                unmet += std::string(unmet.empty() ? "" : ", ") + SnapshotStepName(m_faults[i].step) + " " +
                         std::strerror(m_faults[i].error);
        return unmet;
    }

private:
    static SnapshotFaults*& Active()
    {
        static SnapshotFaults* active = nullptr;
        return active;
    }
    static const WJSnapshotFileOps& System() { return wj_snapshot_system_file_ops(); }

    // The errno for a step about to be made (0: made as the system makes
    // it), after the watcher saw it. `half` is set for a write that is to
    // write half of its bytes first.
    int Fault(WJSnapshotStep step, bool over, bool* half = nullptr)
    {
        if (m_watch)
            m_watch(step, over);
        std::lock_guard<std::mutex> guard(m_mutex);
        for (size_t i = 0; i < m_faults.size(); ++i) {
            const SnapshotFault& f = m_faults[i];
            if (f.step != step || f.over != over || (m_met[i] && !f.every_time))
                continue;
            if (half && !m_half_written) {
                m_half_written = true;
                *half = true;
                return 0;
            }
            m_met[i] = true;
            return f.error;
        }
        return 0;
    }
    // Whether fd is one the writer opened over the path (of any writer:
    // several may write at once).
    bool Over(int fd)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return fd >= 0 && m_over_fds.count(fd) != 0;
    }
    void Opened(int fd, bool over)
    {
        if (fd < 0)
            return;
        std::lock_guard<std::mutex> guard(m_mutex);
        if (over)
            m_over_fds.insert(fd);
        else
            m_over_fds.erase(fd);
    }
    void Closed(int fd)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_over_fds.erase(fd);
    }

    static int Fail(int error)
    {
        errno = error;
        return -1;
    }

    static const WJSnapshotFileOps& Ops()
    {
        static const WJSnapshotFileOps ops = {
            [](int folder, const char* name, int flags, mode_t mode) {
                const bool over = !(flags & O_EXCL);
                if (const int e = Active()->Fault(over ? WJSnapshotStep::open : WJSnapshotStep::create, over))
                    return Fail(e);
                const int fd = System().openat(folder, name, flags, mode);
                Active()->Opened(fd, over);
                return fd;
            },
            [](int fd, const void* data, size_t length) -> ssize_t {
                bool half = false;
                if (const int e = Active()->Fault(WJSnapshotStep::write, Active()->Over(fd), &half))
                    return Fail(e);
                return System().write(fd, data, half ? length / 2 : length);
            },
            [](int fd, uid_t owner, gid_t group) {
                if (const int e = Active()->Fault(WJSnapshotStep::own, false))
                    return Fail(e);
                return System().fchown(fd, owner, group);
            },
            [](int fd, const char* name, const void* value, size_t size, int flags) {
                if (const int e = Active()->Fault(WJSnapshotStep::attributes, false))
                    return Fail(e);
                return System().fsetxattr(fd, name, value, size, flags);
            },
            [](int fd, mode_t mode) {
                if (const int e = Active()->Fault(WJSnapshotStep::mode, false))
                    return Fail(e);
                return System().fchmod(fd, mode);
            },
            [](int fd) {
                if (const int e = Active()->Fault(WJSnapshotStep::flush, Active()->Over(fd)))
                    return Fail(e);
                return System().fsync(fd);
            },
            [](int fd) {
                const int e = Active()->Fault(WJSnapshotStep::close, Active()->Over(fd));
                Active()->Closed(fd);
                const int closed = System().close(fd);
                return e ? Fail(e) : closed;
            },
            [](int from_folder, const char* from, int to_folder, const char* to) {
                if (const int e = Active()->Fault(WJSnapshotStep::rename, false))
                    return Fail(e);
                return System().renameat(from_folder, from, to_folder, to);
            },
            [](int fd, int operation) {
                if (const int e = Active()->Fault(WJSnapshotStep::lock, Active()->Over(fd)))
                    return Fail(e);
                return System().flock(fd, operation);
            },
            [](int fd, int mode, off_t offset, off_t length) {
                if (const int e = Active()->Fault(WJSnapshotStep::reserve, true))
                    return Fail(e);
                return System().fallocate(fd, mode, offset, length);
            },
            [](int fd, off_t length) {
                if (const int e = Active()->Fault(WJSnapshotStep::cut, true))
                    return Fail(e);
                return System().ftruncate(fd, length);
            }};
        return ops;
    }

    const std::vector<SnapshotFault> m_faults;
    mutable std::mutex m_mutex;
    std::vector<bool> m_met;
    const Watch m_watch;
    bool m_half_written = false;
    std::set<int> m_over_fds;
};

// What the caller sees, and what is left under the path.
enum class SnapshotOutcome {
    replaced,      // written whole: a new file in the older one's place
    written_over,  // written whole over the older file, in place
    refused,       // not written: the older file as it was
    removed,       // not written over the older file in place: what was written is removed
};

struct SnapshotFaultRow {
    const char* name;
    std::vector<SnapshotFault> faults;
    SnapshotOutcome outcome;
};

// A folder the user may not add a file to, as the writer meets it.
inline SnapshotFault NoNewFileInTheFolder() { return {WJSnapshotStep::create, EACCES}; }

inline const std::vector<SnapshotFaultRow>& SnapshotFaultRows()
{
    using S = WJSnapshotStep;
    using O = SnapshotOutcome;
    const SnapshotFault no_new = NoNewFileInTheFolder();
    static const std::vector<SnapshotFaultRow> rows = {
        // Beside the path.
        {"create EACCES", {{S::create, EACCES}}, O::written_over},
        {"create EPERM", {{S::create, EPERM}}, O::written_over},
        {"create ENAMETOOLONG", {{S::create, ENAMETOOLONG}}, O::written_over},
        {"create ENOSPC (no block or no inode left)", {{S::create, ENOSPC}}, O::refused},
        {"create EDQUOT", {{S::create, EDQUOT}}, O::refused},
        // A folder on a read-only mount: the path may name a writable file
        // bound over it from elsewhere, written in place where its open
        // works; a file of the read-only mount itself is refused there.
        {"create EROFS", {{S::create, EROFS}}, O::written_over},
        {"create EROFS, open EROFS", {{S::create, EROFS}, {S::open, EROFS, true}}, O::refused},
        {"create EMFILE", {{S::create, EMFILE}}, O::refused},
        {"create ENFILE", {{S::create, ENFILE}}, O::refused},
        {"create EIO", {{S::create, EIO}}, O::refused},
        {"create ENOENT", {{S::create, ENOENT}}, O::refused},
        {"create ENOTDIR", {{S::create, ENOTDIR}}, O::refused},
        {"create EEXIST once", {{S::create, EEXIST}}, O::replaced},
        {"create EEXIST every time", {{S::create, EEXIST, false, true}}, O::refused},
        {"create EINTR", {{S::create, EINTR}}, O::replaced},
        {"lock ENOLCK", {{S::lock, ENOLCK}}, O::replaced},
        {"lock EWOULDBLOCK once", {{S::lock, EWOULDBLOCK}}, O::replaced},
        {"lock EWOULDBLOCK past the lock wait", {{S::lock, EWOULDBLOCK, false, true}}, O::refused},
        {"lock EINTR", {{S::lock, EINTR}}, O::replaced},
        {"own EPERM", {{S::own, EPERM}}, O::written_over},
        // An owner that this user namespace does not map (a file of another
        // user in a container): written over as before, not refused.
        {"own EINVAL", {{S::own, EINVAL}}, O::written_over},
        {"own EACCES", {{S::own, EACCES}}, O::written_over},
        {"own EDQUOT", {{S::own, EDQUOT}}, O::refused},
        {"own EROFS", {{S::own, EROFS}}, O::refused},
        {"own EIO", {{S::own, EIO}}, O::refused},
        {"write ENOSPC", {{S::write, ENOSPC}}, O::refused},
        {"write EDQUOT", {{S::write, EDQUOT}}, O::refused},
        {"write EFBIG", {{S::write, EFBIG}}, O::refused},
        {"write EIO", {{S::write, EIO}}, O::refused},
        {"write EINTR", {{S::write, EINTR}}, O::replaced},
        {"attributes ENOSPC", {{S::attributes, ENOSPC}}, O::refused},
        {"attributes EDQUOT", {{S::attributes, EDQUOT}}, O::refused},
        {"attributes EIO", {{S::attributes, EIO}}, O::refused},
        {"attributes EOPNOTSUPP", {{S::attributes, EOPNOTSUPP}}, O::replaced},
        {"attributes EPERM", {{S::attributes, EPERM}}, O::replaced},
        {"attributes EACCES", {{S::attributes, EACCES}}, O::replaced},
        {"attributes EINVAL", {{S::attributes, EINVAL}}, O::replaced},
        {"attributes E2BIG", {{S::attributes, E2BIG}}, O::replaced},
        {"attributes EINTR", {{S::attributes, EINTR}}, O::replaced},
        {"mode EPERM", {{S::mode, EPERM}}, O::written_over},
        {"mode EIO", {{S::mode, EIO}}, O::refused},
        {"flush ENOSPC", {{S::flush, ENOSPC}}, O::refused},
        {"flush EDQUOT", {{S::flush, EDQUOT}}, O::refused},
        {"flush EIO", {{S::flush, EIO}}, O::refused},
        {"flush EINVAL", {{S::flush, EINVAL}}, O::refused},
        {"flush EINTR", {{S::flush, EINTR}}, O::replaced},
        {"close ENOSPC", {{S::close, ENOSPC}}, O::refused},
        {"close EDQUOT", {{S::close, EDQUOT}}, O::refused},
        {"close EIO", {{S::close, EIO}}, O::refused},
        // Closed all the same, the picture on the disk after the flush.
        {"close EINTR", {{S::close, EINTR}}, O::replaced},
        {"rename EXDEV", {{S::rename, EXDEV}}, O::written_over},
        {"rename EBUSY", {{S::rename, EBUSY}}, O::written_over},
        {"rename EACCES", {{S::rename, EACCES}}, O::written_over},
        {"rename EPERM", {{S::rename, EPERM}}, O::written_over},
        {"rename ENOSPC", {{S::rename, ENOSPC}}, O::refused},
        {"rename EDQUOT", {{S::rename, EDQUOT}}, O::refused},
        {"rename EROFS", {{S::rename, EROFS}}, O::refused},
        {"rename EIO", {{S::rename, EIO}}, O::refused},
        {"rename EISDIR", {{S::rename, EISDIR}}, O::refused},
        {"rename ENOENT", {{S::rename, ENOENT}}, O::refused},
        {"rename EINTR", {{S::rename, EINTR}}, O::replaced},
        // Over the path, in a folder that takes no new file.
        {"over: open ENXIO", {no_new, {S::open, ENXIO, true}}, O::refused},
        {"over: open EACCES", {no_new, {S::open, EACCES, true}}, O::refused},
        {"over: open EWOULDBLOCK", {no_new, {S::open, EWOULDBLOCK, true}}, O::refused},
        {"over: open EROFS", {no_new, {S::open, EROFS, true}}, O::refused},
        {"over: open EMFILE", {no_new, {S::open, EMFILE, true}}, O::refused},
        {"over: open EISDIR", {no_new, {S::open, EISDIR, true}}, O::refused},
        {"over: open ENOSPC", {no_new, {S::open, ENOSPC, true}}, O::refused},
        {"over: open EDQUOT", {no_new, {S::open, EDQUOT, true}}, O::refused},
        {"over: open EINTR", {no_new, {S::open, EINTR, true}}, O::written_over},
        {"over: lock ENOLCK", {no_new, {S::lock, ENOLCK, true}}, O::written_over},
        {"over: lock EINTR", {no_new, {S::lock, EINTR, true}}, O::written_over},
        {"over: lock EWOULDBLOCK once", {no_new, {S::lock, EWOULDBLOCK, true}}, O::written_over},
        {"over: lock EWOULDBLOCK past the lock wait", {no_new, {S::lock, EWOULDBLOCK, true, true}}, O::refused},
        {"over: reserve ENOSPC", {no_new, {S::reserve, ENOSPC, true}}, O::refused},
        {"over: reserve EDQUOT", {no_new, {S::reserve, EDQUOT, true}}, O::refused},
        {"over: reserve EFBIG", {no_new, {S::reserve, EFBIG, true}}, O::refused},
        {"over: reserve EIO", {no_new, {S::reserve, EIO, true}}, O::refused},
        {"over: reserve EINTR", {no_new, {S::reserve, EINTR, true}}, O::written_over},
        {"over: reserve EOPNOTSUPP", {no_new, {S::reserve, EOPNOTSUPP, true}}, O::written_over},
        {"over: reserve ENOSYS", {no_new, {S::reserve, ENOSYS, true}}, O::written_over},
        {"over: reserve EINVAL", {no_new, {S::reserve, EINVAL, true}}, O::written_over},
        {"over: reserve EPERM", {no_new, {S::reserve, EPERM, true}}, O::refused},
        // Only where no room could be taken beforehand, or the disk fails
        // after the first byte was written over, is the older file lost.
        {"over: reserve EOPNOTSUPP, write ENOSPC",
         {no_new, {S::reserve, EOPNOTSUPP, true}, {S::write, ENOSPC, true}},
         O::removed},
        {"over: write EIO", {no_new, {S::write, EIO, true}}, O::removed},
        {"over: write EINTR", {no_new, {S::write, EINTR, true}}, O::written_over},
        {"over: cut EIO", {no_new, {S::cut, EIO, true}}, O::removed},
        {"over: cut EPERM", {no_new, {S::cut, EPERM, true}}, O::removed},
        {"over: cut EINTR", {no_new, {S::cut, EINTR, true}}, O::written_over},
        {"over: flush ENOSPC", {no_new, {S::flush, ENOSPC, true}}, O::removed},
        {"over: flush EIO", {no_new, {S::flush, EIO, true}}, O::removed},
        {"over: flush EINTR", {no_new, {S::flush, EINTR, true}}, O::written_over},
        {"over: close EIO", {no_new, {S::close, EIO, true}}, O::removed},
        // Closed all the same, the picture on the disk after the flush
        // (before, the older picture and the new one were both removed).
        {"over: close EINTR", {no_new, {S::close, EINTR, true}}, O::written_over},
        // Without a flush that succeeded, nothing says what reached the disk.
        {"over: flush EIO, close EINTR", {no_new, {S::flush, EIO, true}, {S::close, EINTR, true}}, O::removed},
    };
    return rows;
}

inline std::string SnapshotReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The older file of a path: bytes of its own, another user's (as root),
// permissions of its own and an extended attribute (where the file system
// takes one).
class SnapshotOlderFile {
public:
    static constexpr uid_t kOwner = 4343;
    static constexpr gid_t kGroup = 4344;
    static constexpr const char* kAttribute = "user.wj.kept";

    // Empty when made; else what failed. Of another user only as root,
    // where `of_another_user`.
    std::string Make(const std::string& path, bool of_another_user = true,
                     const std::string& bytes = "an older picture")
    {
        m_path = path;
        m_bytes = bytes;
        {
            std::ofstream out(path, std::ios::binary);
            out << bytes;
            if (!out.flush())
                return "writing " + path;
        }
        if (of_another_user && ::geteuid() == 0 && ::chown(path.c_str(), kOwner, kGroup) != 0)
            return "chown " + path + ": " + std::strerror(errno);
        if (::chmod(path.c_str(), 0646) != 0)
            return "chmod " + path + ": " + std::strerror(errno);
        m_attribute = ::setxattr(path.c_str(), kAttribute, "1", 1, 0) == 0;
        if (::lstat(path.c_str(), &m_stat) != 0)
            return "lstat " + path + ": " + std::strerror(errno);
        return std::string();
    }

    // Whether the file system took the attribute (and the writer meets a
    // step that copies it).
    bool HasAttribute() const { return m_attribute; }
    // Whether the writer meets a step that gives the new file its owner.
    bool OfAnotherUser() const { return m_stat.st_uid != ::geteuid(); }

    // Checks what the caller saw (`written`) and what is left: `picture`
    // tells the bytes of a picture written whole.
    void Expect(SnapshotOutcome outcome, bool written, const std::function<bool(const std::string&)>& picture) const
    {
        const bool whole = outcome == SnapshotOutcome::replaced || outcome == SnapshotOutcome::written_over;
        EXPECT_EQ(written, whole);
        struct stat now {};
        const bool exists = ::lstat(m_path.c_str(), &now) == 0;
        if (outcome == SnapshotOutcome::removed) {
            EXPECT_FALSE(exists) << "what was written over is removed";
            return;
        }
        ASSERT_TRUE(exists);
        const std::string bytes = SnapshotReadAll(m_path);
        if (whole)
            EXPECT_TRUE(picture(bytes)) << "the picture, whole (" << bytes.size() << " bytes)";
        else
            EXPECT_TRUE(bytes == m_bytes) << "the older picture is kept (" << bytes.size() << " bytes there)";
        if (outcome == SnapshotOutcome::replaced)
            EXPECT_NE(now.st_ino, m_stat.st_ino) << "replaced by a new file";
        else
            EXPECT_EQ(now.st_ino, m_stat.st_ino) << "the older file, in its place";
        EXPECT_EQ(now.st_uid, m_stat.st_uid);
        EXPECT_EQ(now.st_gid, m_stat.st_gid);
        EXPECT_EQ(now.st_mode, m_stat.st_mode);
    }

private:
    std::string m_path;
    std::string m_bytes;
    struct stat m_stat {};
    bool m_attribute = false;
};

// The names in a folder that no one asked for: the writer's own files.
inline std::vector<std::string> SnapshotFilesLeftIn(const std::string& folder)
{
    std::vector<std::string> left;
    for (const std::string& name : NamesIn(folder))
        if (name.compare(0, 10, ".snapshot-") == 0)
            left.push_back(name);
    return left;
}

// Runs each fault row: make(path) writes a picture to path through the
// call under test and says whether it was written; picture(bytes) tells a
// picture written whole. A row whose steps the writer cannot meet here
// (another user's file needs root; an attribute, a file system that takes
// one) is left out with the reason.
inline void RunSnapshotFaultRows(const std::function<bool(const std::string& path)>& make,
                                 const std::function<bool(const std::string&)>& picture, const std::string& name = "shot")
{
    // A lock held elsewhere past the wait: not long.
    const SavedValue<std::atomic<unsigned>> wait(wj_timing().snapshot_lock_wait_ms, 50);
    std::string left_out;
    for (const SnapshotFaultRow& row : SnapshotFaultRows()) {
        SCOPED_TRACE(row.name);
        TempDir folder;
        const std::string path = folder.file(name);
        SnapshotOlderFile older;
        ASSERT_EQ(older.Make(path), "");
        bool can = true;
        for (const SnapshotFault& f : row.faults)
            can = can && (f.step != WJSnapshotStep::own || older.OfAnotherUser()) &&
                  (f.step != WJSnapshotStep::attributes || older.HasAttribute());
        if (!can) {
            left_out += std::string(" [") + row.name + "]";
            continue;
        }
        bool written;
        {
            SnapshotFaults faults(row.faults);
            written = make(path);
            EXPECT_EQ(faults.Unmet(), "") << "a fault the writer never met";
        }
        older.Expect(row.outcome, written, picture);
        EXPECT_EQ(SnapshotFilesLeftIn(folder.path()), std::vector<std::string>{}) << "nothing left beside";
    }
    if (!left_out.empty())
        std::cout << "rows left out (not root, or no extended attributes here):" << left_out << std::endl;
}

// A small disk (SmallDisk.h) for RunSnapshotDiskRows: room for a picture of
// a few hundred kilobytes when its blocks are not filled up.
constexpr unsigned long kSnapshotDiskBytes = 1024 * 1024;
constexpr unsigned long kSnapshotDiskInodes = 64;
// A small disk for RunSnapshotReadOnlyMountRows: room for two pictures of a
// few hundred kilobytes each, with their older files.
constexpr unsigned long kSnapshotReadOnlyDiskBytes = 4 * 1024 * 1024;

struct SnapshotDiskRow {
    const char* name;
    bool blocks_full;
    bool inodes_full;
    bool through_link;  // the path a link to the older file beside it
    SnapshotOutcome outcome;
};

// A disk filled up for real: the new file beside the path cannot be made
// where no inode is left (ENOSPC at its creation, as on a full disk of many
// file systems), and cannot be written where no block is.
inline const std::vector<SnapshotDiskRow>& SnapshotDiskRows()
{
    using O = SnapshotOutcome;
    static const std::vector<SnapshotDiskRow> rows = {
        {"a full disk", true, false, false, O::refused},
        {"a full inode table", false, true, false, O::refused},
        {"a full disk and inode table", true, true, false, O::refused},
        {"a link to the file, on a full disk", true, false, true, O::refused},
        {"a link to the file, on a full inode table", false, true, true, O::written_over},
    };
    return rows;
}

// In the child on the small disk: runs each disk row, over an older file
// named `name` (or a link of that name to it), written through make(path);
// picture(bytes) tells a picture written whole. The picture must take more
// than the page the older file has.
inline void RunSnapshotDiskRows(const std::function<bool(const std::string& path)>& make,
                                const std::function<bool(const std::string&)>& picture, const std::string& name)
{
    ASSERT_FALSE(SmallDiskFolder().empty());
    int n = 0;
    for (const SnapshotDiskRow& row : SnapshotDiskRows()) {
        SCOPED_TRACE(row.name);
        const std::string folder = SmallDiskFolder() + "/row" + std::to_string(n++);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string path = folder + "/" + name;
        const std::string file = row.through_link ? folder + "/older-" + name : path;
        SnapshotOlderFile older;
        ASSERT_EQ(older.Make(file, false), "");
        if (row.through_link)
            ASSERT_EQ(::symlink(("older-" + name).c_str(), path.c_str()), 0);
        ASSERT_EQ(FillSmallDisk(row.blocks_full, row.inodes_full), "");
        const bool written = make(path);
        older.Expect(row.outcome, written, picture);
        EXPECT_EQ(SnapshotFilesLeftIn(folder), std::vector<std::string>{}) << "nothing left beside";
        std::error_code ec;
        std::filesystem::remove_all(SmallDiskFolder() + "/.filler", ec);
        std::filesystem::remove_all(folder, ec);
    }
}

// A folder whose mount is read-only, as a container's is, and what its
// paths name: a writable file of another mount bound over one of them (as
// containers bind single files), a file of the read-only mount itself, a
// link to a writable file elsewhere, and a name nothing has.
enum class ReadOnlyPath { bound_file, plain_file, link_out, new_name };

struct SnapshotReadOnlyRow {
    const char* name;
    ReadOnlyPath path;
    SnapshotOutcome outcome;  // of the file written to (the bound one, the link's)
};

inline const std::vector<SnapshotReadOnlyRow>& SnapshotReadOnlyRows()
{
    using O = SnapshotOutcome;
    using P = ReadOnlyPath;
    static const std::vector<SnapshotReadOnlyRow> rows = {
        {"a writable file bound over the path", P::bound_file, O::written_over},
        {"a file of the read-only mount", P::plain_file, O::refused},
        {"a link to a writable file of another mount", P::link_out, O::written_over},
        {"a name nothing has", P::new_name, O::refused},
    };
    return rows;
}

// In the child on the small disk: makes a folder of it read-only (a bind
// mount of its own, made read-only), and runs each row over a path `name`
// of it, written through make(path); picture(bytes) tells a picture
// written whole. Where this namespace allows no such mounts the child ends
// as declined (DeclineOnSmallDisk), and the parent skips the test.
inline void RunSnapshotReadOnlyMountRows(const std::function<bool(const std::string& path)>& make,
                                         const std::function<bool(const std::string&)>& picture,
                                         const std::string& name)
{
    ASSERT_FALSE(SmallDiskFolder().empty());
    const std::string base = SmallDiskFolder();
    const std::string folder = base + "/read-only", elsewhere = base + "/writable";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    const auto path_of = [&](const SnapshotReadOnlyRow& row) { return folder + "/" + row.name + " " + name; };
    const auto file_of = [&](const SnapshotReadOnlyRow& row) {
        return row.path == ReadOnlyPath::bound_file || row.path == ReadOnlyPath::link_out
                   ? elsewhere + "/" + row.name + " " + name
                   : path_of(row);
    };
    std::vector<SnapshotOlderFile> older(SnapshotReadOnlyRows().size());
    for (size_t i = 0; i < older.size(); ++i) {
        const SnapshotReadOnlyRow& row = SnapshotReadOnlyRows()[i];
        const std::string path = path_of(row);
        if (row.path != ReadOnlyPath::new_name) {
            ASSERT_EQ(older[i].Make(file_of(row), false), "");
        }
        if (row.path == ReadOnlyPath::bound_file) {
            ASSERT_TRUE(std::ofstream(path).good()) << "the place the file is bound over";
        }
        if (row.path == ReadOnlyPath::link_out) {
            ASSERT_EQ(::symlink(file_of(row).c_str(), path.c_str()), 0);
        }
    }
    const auto mounted = [](const char* what) { return std::string(what) + ": " + std::strerror(errno); };
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
        DeclineOnSmallDisk(mounted("a bind mount of a folder"));
    if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV,
                nullptr) != 0)
        DeclineOnSmallDisk(mounted("a bind mount made read-only"));
    for (const SnapshotReadOnlyRow& row : SnapshotReadOnlyRows())
        if (row.path == ReadOnlyPath::bound_file &&
            ::mount(file_of(row).c_str(), path_of(row).c_str(), nullptr, MS_BIND, nullptr) != 0)
            DeclineOnSmallDisk(mounted("a file bound over a path of a read-only mount"));
    // What the writer meets: no new file beside the path.
    ASSERT_NE(::mkdir((folder + "/probe").c_str(), 0755), 0);
    ASSERT_EQ(errno, EROFS);

    for (size_t i = 0; i < older.size(); ++i) {
        const SnapshotReadOnlyRow& row = SnapshotReadOnlyRows()[i];
        SCOPED_TRACE(row.name);
        const std::string path = path_of(row);
        const bool written = make(path);
        if (row.path == ReadOnlyPath::new_name) {
            EXPECT_FALSE(written);
            struct stat none {};
            EXPECT_NE(::lstat(path.c_str(), &none), 0) << "nothing made";
        } else {
            older[i].Expect(row.outcome, written, picture);
        }
    }
    EXPECT_EQ(SnapshotFilesLeftIn(folder), std::vector<std::string>{}) << "nothing left beside";
    EXPECT_EQ(SnapshotFilesLeftIn(elsewhere), std::vector<std::string>{}) << "nothing left beside";
    for (const SnapshotReadOnlyRow& row : SnapshotReadOnlyRows())
        if (row.path == ReadOnlyPath::bound_file)
            ::umount2(path_of(row).c_str(), MNT_DETACH);
    ::umount2(folder.c_str(), MNT_DETACH);
}

}  // namespace wjkit
