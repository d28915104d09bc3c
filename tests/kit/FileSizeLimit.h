#pragma once
// A full disk for the files this process writes: while a FileSizeLimit
// lives, no file may grow beyond `bytes`. A write that would pass the limit
// writes what fits and the next one fails with EFBIG, as one on a full disk
// fails with ENOSPC; the signal the kernel adds (SIGXFSZ) is ignored
// meanwhile. The previous limit and signal action come back with the
// object's end. Process-wide: make one only while no other file of the
// test must grow, and end it before starting a child process.
#include <signal.h>
#include <sys/resource.h>

namespace wjkit {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, &m_old_action);
        getrlimit(RLIMIT_FSIZE, &m_old);
        struct rlimit r = m_old;
        r.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_FSIZE, &r) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        sigaction(SIGXFSZ, &m_old_action, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // False when the limit could not be set (the test cannot run).
    bool active() const { return m_set; }

private:
    struct rlimit m_old {};
    struct sigaction m_old_action {};
    bool m_set = false;
};

}  // namespace wjkit
