#pragma once
// One writer at a time over a file within the process: a lock per file
// (its device and inode), taken while a snapshot is written over it in
// place, or through it to a pipe or a device. Across processes the writer
// also takes an advisory lock (flock) on the file; this one keeps threads
// apart where that lock is one per process (a network file system that maps
// it to a record lock).
//
// A writer waits for the lock until a deadline of its own (the one it then
// also waits for another program's lock until): one writer that stalls, or
// that waits for another program, holds the others of the process no
// longer than their own wait.
//
// Threads: any thread. m_mutex guards m_files: the table, each entry's
// count of users and whether its file's lock is held; an entry lives while
// its count is above zero. A writer waits on its entry's `free` under
// m_mutex, and holds no mutex while it holds the lock of a file.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

class CSnapshotFileLocks {
public:
    using Clock = std::chrono::steady_clock;

    // Waits for the lock of a file until `deadline`, and holds it while it
    // lives where it came by then (Held()).
    class Hold {
    public:
        Hold(CSnapshotFileLocks& locks, dev_t device, ino_t inode, Clock::time_point deadline);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        bool Held() const { return m_held; }

    private:
        CSnapshotFileLocks& m_locks;
        std::pair<dev_t, ino_t> m_key;
        bool m_held = false;
    };

    // The process's one table.
    static CSnapshotFileLocks& Instance();

private:
    struct Entry {
        bool held = false;
        unsigned users = 0;
        std::condition_variable free;  // the lock let go
    };
    std::mutex m_mutex;
    std::map<std::pair<dev_t, ino_t>, Entry> m_files;
};
