#include "SmallDisk.h"
#include "TestChild.h"
#include "UserNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace wjkit {

namespace {

// Set in the child: "<bytes>:<reason file>:<folder>".
const char kAskVariable[] = "WJ_TEST_SMALL_DISK";

std::string g_folder;

bool Mount(unsigned long bytes, const std::string& folder, std::string* why)
{
    if (!EnterUserNamespace(CLONE_NEWNS, why))
        return false;
    // Nothing mounted here reaches the namespace outside.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *why = ErrnoText("private mounts");
        return false;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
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
    std::string why = "malformed request";
    if (second != std::string::npos) {
        const unsigned long bytes = std::strtoul(text.substr(0, first).c_str(), nullptr, 10);
        const std::string folder = text.substr(second + 1);
        if (Mount(bytes, folder, &why)) {
            g_folder = folder;
            return true;
        }
        const std::string reason_file = text.substr(first + 1, second - first - 1);
        const int fd = ::open(reason_file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd >= 0) {
            (void)!::write(fd, why.data(), why.size());
            ::close(fd);
        }
    }
    return false;
}

const std::string& SmallDiskFolder() { return g_folder; }

int RunOnSmallDisk(const std::string& name, const std::string& folder, unsigned long bytes, std::string* why)
{
    char reason_file[] = "/tmp/wj_small_disk_XXXXXX";
    const int fd = ::mkstemp(reason_file);
    if (fd < 0) {
        *why = ErrnoText("reason file");
        return -1;
    }
    ::close(fd);
    const std::string request = std::to_string(bytes) + ":" + reason_file + ":" + folder;
    const pid_t child = SpawnTestChild(name, kAskVariable, request, why);
    const int status = child < 0 ? -1 : WaitTestChild(child);
    if (status == kNoSmallDisk) {
        char text[512] = {0};
        const int r = ::open(reason_file, O_RDONLY | O_CLOEXEC);
        if (r >= 0) {
            (void)!::read(r, text, sizeof(text) - 1);
            ::close(r);
        }
        *why = text;
    }
    ::unlink(reason_file);
    return status;
}

}  // namespace wjkit
