#include "SnapshotFileLocks.h"

CSnapshotFileLocks::Hold::Hold(CSnapshotFileLocks& locks, dev_t device, ino_t inode)
    : m_locks(locks), m_key(device, inode)
{
    Entry* entry;
    {
        std::lock_guard<std::mutex> guard(m_locks.m_mutex);
        entry = &m_locks.m_files[m_key];
        ++entry->users;
    }
    entry->lock.lock();
}

CSnapshotFileLocks::Hold::~Hold()
{
    std::lock_guard<std::mutex> guard(m_locks.m_mutex);
    const auto it = m_locks.m_files.find(m_key);
    it->second.lock.unlock();
    if (--it->second.users == 0)
        m_locks.m_files.erase(it);
}

CSnapshotFileLocks& CSnapshotFileLocks::Instance()
{
    // Never destroyed: a writer on another thread may still use it while
    // the process ends.
    static CSnapshotFileLocks* const locks = new CSnapshotFileLocks;
    return *locks;
}
