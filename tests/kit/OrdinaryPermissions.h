#pragma once
// File permissions as an ordinary user meets them, on the calling thread of
// a test that runs as root: while an OrdinaryPermissions lives, the thread
// has no capability that passes over a file's mode (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH, CAP_FOWNER), so a folder of mode 0555 refuses a new
// file with EACCES as it does for every user. Each thread holds its own
// capabilities: the others keep theirs. They come back at the object's end.
// Without root (the mode already refuses the user) nothing needs changing.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace wjkit {

class OrdinaryPermissions {
public:
    OrdinaryPermissions()
    {
        m_head.version = _LINUX_CAPABILITY_VERSION_3;
        m_head.pid = 0;  // the calling thread
        if (::syscall(SYS_capget, &m_head, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            lowered[cap / 32].effective &= ~(1u << (cap % 32));
        m_head.pid = 0;
        m_set = ::syscall(SYS_capset, &m_head, lowered) == 0;
    }
    ~OrdinaryPermissions()
    {
        if (!m_set)
            return;
        m_head.pid = 0;
        ::syscall(SYS_capset, &m_head, m_saved);
    }
    OrdinaryPermissions(const OrdinaryPermissions&) = delete;
    OrdinaryPermissions& operator=(const OrdinaryPermissions&) = delete;

    // The thread now meets the permissions an ordinary user meets.
    bool active() const { return m_set || ::geteuid() != 0; }

private:
    __user_cap_header_struct m_head {};
    __user_cap_data_struct m_saved[2] {};
    bool m_set = false;
};

}  // namespace wjkit
