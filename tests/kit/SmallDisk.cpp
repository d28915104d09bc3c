/*
 * Mounts a tmpfs of a chosen size in a child test process. The parent packs the size, an optional
 * inode count, a reason file and the folder into one environment variable. The child, first thing
 * in main, parses it, enters new user and mount namespaces and mounts the tmpfs on the folder. The
 * folder and the reason file are then kept for SmallDiskFolder, DeclineOnSmallDisk and
 * FillSmallDisk.
 */
#include "SmallDisk.h"
#include "TestChild.h"
#include "UserNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace wjkit {

namespace {

// Set in the child: "<bytes>[,<inodes>]:<reason file>:<folder>".
const char kAskVariable[] = "WJ_TEST_SMALL_DISK";

std::string g_folder;
std::string g_reason_file;

bool Mount(unsigned long bytes, unsigned long inodes, const std::string& folder, std::string* why)
{
    if (!EnterUserNamespace(CLONE_NEWNS, why))
        return false;
    // Nothing mounted here reaches the namespace outside.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *why = ErrnoText("private mounts");
        return false;
    }
    // For bytes 1048576 and inodes 64 the options are "size=1048576,mode=0700,nr_inodes=64"; with
    // inodes 0, no inode count is given.
    std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (inodes > 0)
        options += ",nr_inodes=" + std::to_string(inodes);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        *why = ErrnoText("tmpfs");
        return false;
    }
    return true;
}

}  // namespace

bool EnterSmallDiskWhenAsked()
{
    const char* asked = std::getenv(kAskVariable);
    if (!asked)
        return true;
    const std::string text = asked;
    const size_t first = text.find(':');
    const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    // Kept when there are fewer than two colons; the reason file is then unknown, so nothing is
    // written.
    std::string why = "malformed request";
    if (second != std::string::npos) {
        char* end = nullptr;
        // strtoul stops at the comma or the first colon: "1048576,64:/r:/f" gives 1048576 bytes,
        // 64 inodes, reason file "/r" and folder "/f".
        const unsigned long bytes = std::strtoul(text.c_str(), &end, 10);
        const unsigned long inodes = *end == ',' ? std::strtoul(end + 1, nullptr, 10) : 0;
        const std::string folder = text.substr(second + 1);
        if (Mount(bytes, inodes, folder, &why)) {
            g_folder = folder;
            g_reason_file = text.substr(first + 1, second - first - 1);
            return true;
        }
        WriteChildReason(text.substr(first + 1, second - first - 1), why);
    }
    return false;
}

const std::string& SmallDiskFolder() { return g_folder; }

void DeclineOnSmallDisk(const std::string& why)
{
    if (!g_reason_file.empty())
        WriteChildReason(g_reason_file, why);
    // _Exit flushes no stdio buffers, so the test's output is flushed first.
    std::fflush(nullptr);
    std::_Exit(kNoSmallDisk);
}

int RunOnSmallDisk(const std::string& name, const std::string& folder, unsigned long bytes, std::string* why,
                   unsigned long inodes)
{
    // For bytes 4194304 and no inodes, this is just "4194304".
    const std::string size = std::to_string(bytes) + (inodes > 0 ? "," + std::to_string(inodes) : std::string());
    return RunTestChildWithReason(
        name, kAskVariable, [&](const std::string& reason_file) { return size + ":" + reason_file + ":" + folder; },
        kNoSmallDisk, why);
}

std::string FillSmallDisk(bool blocks, bool inodes)
{
    if (g_folder.empty())
        return "not on a small disk";
    const std::string filler = g_folder + "/.filler";
    // A folder left by an earlier call is reused.
    if (::mkdir(filler.c_str(), 0700) != 0 && errno != EEXIST)
        return ErrnoText("filler folder");
    if (blocks) {
        const int fd = ::open((filler + "/blocks").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return ErrnoText("filler file");
        static const char page[4096] = {1};
        ssize_t n;
        // Appends pages until a write fails or returns 0. A return of 0 counts as ENOSPC, and only
        // an error other than ENOSPC is reported.
        while ((n = ::write(fd, page, sizeof(page))) > 0) {
        }
        const int error = n < 0 ? errno : ENOSPC;
        ::close(fd);
        if (error != ENOSPC)
            return "filling the blocks: " + std::string(std::strerror(error));
    }
    if (inodes) {
        // Makes numbered empty files with O_EXCL until one fails with ENOSPC; any other error is
        // reported.
        for (unsigned long i = 0;; ++i) {
            const int fd = ::open((filler + "/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                  0600);
            if (fd < 0) {
                if (errno != ENOSPC)
                    return ErrnoText("filling the inodes");
                break;
            }
            ::close(fd);
        }
    }
    return std::string();
}

}  // namespace wjkit
