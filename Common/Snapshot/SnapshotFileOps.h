#pragma once
// The file operations of the snapshot writer, as a set that a test may put
// another in place of (to make a step fail with any errno, or to watch a
// step as it is made). The writer uses the system's own unless a test set
// others; nothing else sets them.
//
// Each behaves as the system call of its name: -1 with errno on failure.
#include <sys/types.h>

#include <cstddef>

struct WJSnapshotFileOps {
    int (*openat)(int folder, const char* name, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void* data, std::size_t length);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*fsetxattr)(int fd, const char* name, const void* value, std::size_t size, int flags);
    int (*fchmod)(int fd, mode_t mode);
    int (*fsync)(int fd);
    int (*close)(int fd);  // closes the descriptor whatever it answers
    int (*renameat)(int from_folder, const char* from, int to_folder, const char* to);
    int (*flock)(int fd, int operation);
    int (*fallocate)(int fd, int mode, off_t offset, off_t length);
    int (*ftruncate)(int fd, off_t length);
};

// The system's own.
const WJSnapshotFileOps& wj_snapshot_system_file_ops();

// The set the writer uses.
const WJSnapshotFileOps& wj_snapshot_file_ops();

// Tests only: the set the writer uses from now on; nullptr puts the
// system's back. The set must live until it is replaced.
void wj_snapshot_use_file_ops(const WJSnapshotFileOps* ops);
