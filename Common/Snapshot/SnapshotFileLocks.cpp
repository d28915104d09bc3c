/*
 * Gives one holder at a time per file, identified by device and inode. A Hold waits on its entry
 * until no one else holds it or the deadline passes. An entry exists only while some Hold uses or
 * waits on it.
 */
#include "SnapshotFileLocks.h"

CSnapshotFileLocks::Hold::Hold(CSnapshotFileLocks& locks, dev_t device, ino_t inode, Clock::time_point deadline)
    : m_locks(locks), m_key(device, inode)
{
    std::unique_lock<std::mutex> guard(m_locks.m_mutex);
    Entry& entry = m_locks.m_files[m_key];
    // Waiters are counted in users, so a releasing Hold does not erase the entry while others wait
    // on it.
    ++entry.users;
    m_held = entry.free.wait_until(guard, deadline, [&] { return !entry.held; });
    if (m_held)
        entry.held = true;
    else if (--entry.users == 0)
        m_locks.m_files.erase(m_key);
}

CSnapshotFileLocks::Hold::~Hold()
{
    if (!m_held)
        return;
    std::lock_guard<std::mutex> guard(m_locks.m_mutex);
    const auto it = m_locks.m_files.find(m_key);
    // A held Hold keeps users above zero, so its entry is still in the map.
    it->second.held = false;
    if (--it->second.users == 0)
        m_locks.m_files.erase(it);
    else
        it->second.free.notify_all();
}

CSnapshotFileLocks& CSnapshotFileLocks::Instance()
{
    // Never destroyed: a writer on another thread may still use it while
    // the process ends.
    static CSnapshotFileLocks* const locks = new CSnapshotFileLocks;
    return *locks;
}
