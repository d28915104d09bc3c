#pragma once
// One writer at a time over a file within the process: a lock per file
// (its device and inode), taken while a snapshot is written over it in
// place. Across processes the writer also takes an advisory lock (flock) on
// the file; this one keeps threads apart where that lock is one per process
// (a network file system that maps it to a record lock).
//
// Threads: any thread. m_mutex guards m_files (the table and each entry's
// count of users); an entry's own mutex is the lock of its file, taken
// without m_mutex held, and lives while its count is above zero.
#include <sys/types.h>

#include <map>
#include <mutex>
#include <utility>

class CSnapshotFileLocks {
public:
    // Holds the lock of a file while it lives.
    class Hold {
    public:
        Hold(CSnapshotFileLocks& locks, dev_t device, ino_t inode);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        CSnapshotFileLocks& m_locks;
        std::pair<dev_t, ino_t> m_key;
    };

    // The process's one table.
    static CSnapshotFileLocks& Instance();

private:
    struct Entry {
        std::mutex lock;
        unsigned users = 0;
    };
    std::mutex m_mutex;
    std::map<std::pair<dev_t, ino_t>, Entry> m_files;
};
