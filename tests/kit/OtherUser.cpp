/*
 * Runs a test again in a child process as another user. The parent, as root, packs uid, gid, a
 * reason file and a folder into one environment variable. The child reads that variable once and,
 * when the test body asks, gives its own files to that user and takes the user's ids. A child that
 * cannot take them writes the reason to the file and exits with kNoOtherUser.
 */
#include "OtherUser.h"
#include "TestChild.h"
#include "UserNamespace.h"

#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace wjkit {

namespace {

// Set in the child: "<uid>:<gid>:<reason file>:<folder>".
const char kAskVariable[] = "WJ_TEST_OTHER_USER";

struct Asked {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string reason_file;
    std::string folder;
};

// Splits at the first three colons: "1000:1000:/tmp/r:/tmp/f" gives uid 1000, gid 1000, reason
// file "/tmp/r" and folder "/tmp/f". The folder takes everything after the third colon, so it may
// hold colons. An absent variable, or one with fewer than three colons, leaves uid and gid 0 and
// both strings empty.
Asked ReadAsked()
{
    Asked a;
    const char* text = std::getenv(kAskVariable);
    if (!text)
        return a;
    const std::string s = text;
    const size_t first = s.find(':');
    const size_t second = first == std::string::npos ? first : s.find(':', first + 1);
    const size_t third = second == std::string::npos ? second : s.find(':', second + 1);
    if (third == std::string::npos)
        return a;
    a.uid = static_cast<uid_t>(std::strtoul(s.substr(0, first).c_str(), nullptr, 10));
    a.gid = static_cast<gid_t>(std::strtoul(s.substr(first + 1, second - first - 1).c_str(), nullptr, 10));
    a.reason_file = s.substr(second + 1, third - second - 1);
    a.folder = s.substr(third + 1);
    return a;
}

const Asked& TheAsked()
{
    static const Asked asked = ReadAsked();
    return asked;
}

}  // namespace

int RunAsOtherUser(const std::string& name, uid_t uid, gid_t gid, const std::string& folder, std::string* why)
{
    // Checked in the parent before any child runs, so a run without root skips at once.
    if (::geteuid() != 0) {
        *why = "the tests do not run as root, and only root takes another user's ids";
        return kNoOtherUser;
    }
    return RunTestChildWithReason(
        name, kAskVariable,
        [&](const std::string& reason_file) {
            return std::to_string(uid) + ":" + std::to_string(gid) + ":" + reason_file + ":" + folder;
        },
        kNoOtherUser, why);
}

std::string MakeFolderOf(const std::string& path, uid_t owner, mode_t mode, const std::vector<std::string>& files,
                         const std::string& content)
{
    // Takes errno before the message is built, since building it may change errno.
    const auto failed = [](const std::string& what) {
        const int error = errno;
        return what + ": " + std::strerror(error);
    };
    // Mode 0700 while the files are added; the owner and the asked mode come only at the end.
    if (::mkdir(path.c_str(), 0700) != 0)
        return failed("mkdir " + path);
    for (const std::string& name : files) {
        const std::string file = path + "/" + name;
        FILE* f = std::fopen(file.c_str(), "wb");
        const bool written = f && std::fwrite(content.data(), 1, content.size(), f) == content.size();
        if ((f && std::fclose(f) != 0) || !written)
            return failed("writing " + file);
        if (::chown(file.c_str(), owner, owner) != 0 || ::chmod(file.c_str(), 0666) != 0)
            return failed("owner and mode of " + file);
    }
    // Done last, so a mode such as 0555 is set only after every file is in place.
    if (::chown(path.c_str(), owner, owner) != 0 || ::chmod(path.c_str(), mode) != 0)
        return failed("owner and mode of " + path);
    return std::string();
}

const std::string& OtherUserFolder() { return TheAsked().folder; }

void BecomeOtherUser(const std::vector<std::string>& own)
{
    const Asked& a = TheAsked();
    // Both the real and the effective uid must match; otherwise the ids are still to be taken.
    if (::getuid() == a.uid && ::geteuid() == a.uid)
        return;  // already
    std::error_code ec;
    // lchown changes links themselves, not their targets. Its failures are ignored, and an error
    // in the walk just ends it.
    for (const std::string& path : own) {
        (void)!::lchown(path.c_str(), a.uid, a.gid);
        for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            (void)!::lchown(it->path().c_str(), a.uid, a.gid);
    }
    // Groups first: once the user ids are taken, nothing more may change.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(a.gid, a.gid, a.gid) != 0 ||
        ::setresuid(a.uid, a.uid, a.uid) != 0) {
        WriteChildReason(a.reason_file, ErrnoText("taking another user's ids"));
        // _Exit runs no destructors or atexit handlers; the parent reads this status as the sign
        // to skip.
        std::_Exit(kNoOtherUser);
    }
    // A process that changed its ids may not read its own /proc files nor be
    // traced, which the sanitizers' reports need.
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

}  // namespace wjkit
