/*
 * Routes the snapshot writer's file operations through a replaceable table. Each system_* wrapper
 * forwards to the system call of its name, kSystem gathers them, and g_ops points at the set in
 * use. Swaps store with release and reads load with acquire, so a thread that sees a new set also
 * sees its fields.
 */
#include "SnapshotFileOps.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace {

// openat is variadic, so its wrapper gives it the fixed four-argument type the table's field
// needs.
int system_openat(int folder, const char* name, int flags, mode_t mode) { return ::openat(folder, name, flags, mode); }
ssize_t system_write(int fd, const void* data, std::size_t length) { return ::write(fd, data, length); }
int system_fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
int system_fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags)
{
    return ::fsetxattr(fd, name, value, size, flags);
}
int system_fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int system_fsync(int fd) { return ::fsync(fd); }
int system_close(int fd) { return ::close(fd); }
int system_renameat(int from_folder, const char* from, int to_folder, const char* to)
{
    return ::renameat(from_folder, from, to_folder, to);
}
int system_flock(int fd, int operation) { return ::flock(fd, operation); }
int system_fallocate(int fd, int mode, off_t offset, off_t length) { return ::fallocate(fd, mode, offset, length); }
int system_ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }

// Positional: fchmod and flock share int(int, int), so swapping them here would still compile.
const WJSnapshotFileOps kSystem = {system_openat, system_write,    system_fchown, system_fsetxattr,
                                   system_fchmod, system_fsync,    system_close,  system_renameat,
                                   system_flock,  system_fallocate, system_ftruncate};

// Starts at kSystem and is never null.
std::atomic<const WJSnapshotFileOps*> g_ops{&kSystem};

}  // namespace

const WJSnapshotFileOps& wj_snapshot_system_file_ops() { return kSystem; }

const WJSnapshotFileOps& wj_snapshot_file_ops() { return *g_ops.load(std::memory_order_acquire); }

void wj_snapshot_use_file_ops(const WJSnapshotFileOps* ops)
{
    // nullptr maps to kSystem, so wj_snapshot_file_ops never dereferences null.
    g_ops.store(ops ? ops : &kSystem, std::memory_order_release);
}
