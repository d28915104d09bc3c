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
        WriteChildReason(text.substr(first + 1, second - first - 1), why);
    }
    return false;
}

const std::string& SmallDiskFolder() { return g_folder; }

int RunOnSmallDisk(const std::string& name, const std::string& folder, unsigned long bytes, std::string* why)
{
    return RunTestChildWithReason(
        name, kAskVariable,
        [&](const std::string& reason_file) { return std::to_string(bytes) + ":" + reason_file + ":" + folder; },
        kNoSmallDisk, why);
}

}  // namespace wjkit
