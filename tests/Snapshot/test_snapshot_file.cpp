// Snapshot files: a picture replaces an older file of its path only whole,
// and is written wherever the file of the path could always be written
// (by root and by an ordinary user, in folders of others and shared ones),
// the file keeping its owner; nothing is ever left beside it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "FileSizeLimit.h"
#include "RerunInChild.h"
#include "SnapshotCases.h"
#include "TestChild.h"
#include "TestUtil.h"
#include "WJSnapshotFile.h"
#include "WJTiming.h"
#include "WaitLimit.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kOlder = "an older picture";
// Room for the older picture, not for the new one.
constexpr rlim_t kFullDiskBytes = 1000;

Bytes Picture()
{
    Bytes p(5000);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<uint8_t>(i * 31 + i / 256);
    return p;
}

bool Write(const std::string& path, bool full_disk)
{
    const Bytes p = Picture();
    std::unique_ptr<wjkit::FileSizeLimit> full;
    if (full_disk) {
        full = std::make_unique<wjkit::FileSizeLimit>(kFullDiskBytes);
        EXPECT_TRUE(full->active());
    }
    return wj_write_snapshot(path, p.data(), p.size());
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What bytes are: "the picture", "the older picture" or how many others.
std::string What(const std::string& bytes)
{
    const Bytes p = Picture();
    if (bytes == std::string(p.begin(), p.end()))
        return "the picture";
    if (bytes == kOlder)
        return "the older picture";
    return std::to_string(bytes.size()) + " other bytes";
}

std::string Holds(const std::string& path) { return What(ReadAll(path)); }

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The names in a folder that no one asked for: the writer's own files.
std::vector<std::string> LeftBeside(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::strncmp(e->d_name, ".snapshot-", 10) == 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// A time in whole milliseconds.
long long Ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The reader of a named pipe, on a thread of its own: takes at most `page`
// bytes a read, pausing `pause` after each (none: it takes what comes as it
// comes), until it has `until` bytes, the writer closes, or Stop(). It
// opens the pipe before a writer comes, with an idle writer of its own, so
// that it waits for the picture's first bytes, not for a writer.
class PipeReader {
public:
    PipeReader(const std::string& path, size_t page, std::chrono::milliseconds pause, size_t until)
        : m_page(page), m_pause(pause), m_until(until)
    {
        m_in = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_in < 0 || ::fcntl(m_in, F_SETFL, 0) != 0)
            return;
        m_idle = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (m_idle >= 0)
            m_thread = std::thread([this] { Run(); });
    }
    ~PipeReader() { Stop(); }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    bool Opened() const { return m_thread.joinable(); }

    // Once the writer is gone: what it took, what the pipe held included.
    std::string Finish() { return End(false); }
    // Takes no more (what the pipe still holds then stays in it): what it took.
    std::string Stop() { return End(true); }

private:
    std::string End(bool stop)
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_stop = m_stop || stop;
        }
        m_stopped.notify_all();
        // A read waiting for bytes ends once no writer is left.
        if (m_idle >= 0)
            ::close(m_idle);
        m_idle = -1;
        if (m_thread.joinable())
            m_thread.join();
        if (m_in >= 0)
            ::close(m_in);
        m_in = -1;
        return m_got;
    }

    void Run()
    {
        std::vector<char> chunk(m_page);
        for (;;) {
            const ssize_t n = ::read(m_in, chunk.data(), chunk.size());
            if (n <= 0)
                return;
            m_got.append(chunk.data(), static_cast<size_t>(n));
            if (m_got.size() >= m_until)
                return;
            std::unique_lock<std::mutex> guard(m_mutex);
            if (m_stopped.wait_for(guard, m_pause, [this] { return m_stop; }))
                return;
        }
    }

    const size_t m_page;
    const std::chrono::milliseconds m_pause;
    const size_t m_until;
    int m_in = -1, m_idle = -1;
    std::mutex m_mutex;  // guards m_stop
    std::condition_variable m_stopped;
    bool m_stop = false;
    std::string m_got;  // the reader thread's until it is joined
    std::thread m_thread;
};

// Whether a picture is written: where the kernel's rules for shared folders
// with the sticky bit (fs.protected_regular, fs.protected_symlinks) are on,
// they refuse what they refused the previous writer.
enum class Outcome { written, refused, written_unless_protected_regular, written_unless_protected_symlinks };

int Sysctl(const char* path)
{
    std::ifstream in(path);
    int value = 0;
    in >> value;
    return value;
}

bool Written(Outcome outcome)
{
    switch (outcome) {
    case Outcome::written:
        return true;
    case Outcome::refused:
        return false;
    case Outcome::written_unless_protected_regular:
        return Sysctl("/proc/sys/fs/protected_regular") == 0;
    case Outcome::written_unless_protected_symlinks:
        return Sysctl("/proc/sys/fs/protected_symlinks") == 0;
    }
    return false;
}

// ------------------------------------------------------------- as root

enum class Older {
    none,
    file,
    file_of_another_user,
    another_users_file_in_a_sticky_folder,
    link_to_a_file,
    named_pipe,
    folder,
    no_folder,
    hard_linked_file,
    dangling_link,
    link_to_a_folder,
    link_to_a_device,
    odd_name,
    path_at_the_length_limit
};
const char* const kOlderNames[] = {"a new name",
                                   "an older file",
                                   "an older file of another user",
                                   "another user's file in a sticky folder of a third",
                                   "a link to a file",
                                   "a named pipe",
                                   "a folder",
                                   "a name in no folder",
                                   "a file with a second name",
                                   "a link to nothing",
                                   "a link to a folder",
                                   "a link to a device",
                                   "a name with a space, a newline and bytes that are no UTF-8",
                                   "a path as long as the system takes"};

// A path of PATH_MAX - 1 bytes in `base`, its folders made: names of up to
// 255 bytes each, the file's own a short one.
std::string LongestPath(const std::string& base)
{
    const std::string file = "shot.png";
    const size_t total = PATH_MAX - 1;
    std::string folder = base;
    for (size_t left; (left = total - folder.size() - 1 - file.size()) > 0;) {
        // "/" and a name: never one byte left over at the end.
        const size_t name = left > 258 ? 255 : left > 256 ? left - 3 : left - 1;
        folder += "/" + std::string(name, 'd');
        if (::mkdir(folder.c_str(), 0700) != 0)
            return std::string();
    }
    return folder + "/" + file;
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// A picture that was written whole replaces an older file with one of the
// same owner, group and permissions; one that was not leaves the older file
// as it was. A path that names no regular file (a link, a pipe) is written
// through as always, and stays what it was; so is another user's file in a
// shared folder with the sticky bit, where the kernel's rules decide for
// root as they did before.
TEST(SnapshotFile, APictureReplacesAnOlderFileOnlyWholeAndAsItWas)
{
    const struct {
        Older older;
        bool full_disk;
        Outcome outcome;
    } rows[] = {{Older::none, false, Outcome::written},
                {Older::file, false, Outcome::written},
                {Older::file_of_another_user, false, Outcome::written},
                {Older::another_users_file_in_a_sticky_folder, false, Outcome::written_unless_protected_regular},
                {Older::link_to_a_file, false, Outcome::written},
                {Older::named_pipe, false, Outcome::written},
                {Older::none, true, Outcome::refused},
                {Older::file, true, Outcome::refused},
                {Older::file_of_another_user, true, Outcome::refused},
                {Older::folder, false, Outcome::refused},
                {Older::no_folder, false, Outcome::refused},
                // Written over in place only where there is room for it.
                {Older::link_to_a_file, true, Outcome::refused},
                {Older::hard_linked_file, false, Outcome::written},
                {Older::hard_linked_file, true, Outcome::refused},
                {Older::dangling_link, false, Outcome::written},
                // The file the link leads to is made by the open: not left
                // behind, empty, where the picture does not fit.
                {Older::dangling_link, true, Outcome::refused},
                {Older::link_to_a_folder, false, Outcome::refused},
                {Older::link_to_a_device, false, Outcome::written},
                {Older::odd_name, false, Outcome::written},
                {Older::path_at_the_length_limit, false, Outcome::written},
                {Older::path_at_the_length_limit, true, Outcome::refused}};
    // Only root gives a file to another user.
    const bool root = ::geteuid() == 0;
    for (const auto& r : rows) {
        const bool others = r.older == Older::file_of_another_user ||
                            r.older == Older::another_users_file_in_a_sticky_folder;
        if (others && !root)
            continue;
        SCOPED_TRACE(std::string(kOlderNames[static_cast<int>(r.older)]) + (r.full_disk ? ", disk full" : ""));
        const bool written = Written(r.outcome);
        wjkit::TempDir dir;
        std::string path = r.older == Older::no_folder ? dir.file("none/shot.png") : dir.file("shot.png");
        if (r.older == Older::odd_name)
            path = dir.file("a shot\n\xff\xfe.png");
        if (r.older == Older::path_at_the_length_limit) {
            path = LongestPath(dir.path());
            ASSERT_EQ(path.size(), size_t{PATH_MAX - 1});
        }
        const std::string target = dir.file("target.png");
        const std::string second = dir.file("second name.png");
        int reader = -1;
        switch (r.older) {
        case Older::odd_name:
        case Older::path_at_the_length_limit:
            WriteText(path, kOlder);
            break;
        case Older::hard_linked_file:
            WriteText(path, kOlder);
            ASSERT_EQ(::link(path.c_str(), second.c_str()), 0);
            break;
        case Older::dangling_link:
            ASSERT_EQ(::symlink("target.png", path.c_str()), 0);
            break;
        case Older::link_to_a_folder:
            ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
            ASSERT_EQ(::symlink("target.png", path.c_str()), 0);
            break;
        case Older::link_to_a_device:
            ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0);
            break;
        case Older::file:
            WriteText(path, kOlder);
            ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
            break;
        case Older::file_of_another_user:
            WriteText(path, kOlder);
            ASSERT_EQ(::chown(path.c_str(), 4343, 4344), 0);
            ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
            break;
        case Older::another_users_file_in_a_sticky_folder:
            WriteText(path, kOlder);
            ASSERT_EQ(::chown(path.c_str(), 4444, 4444), 0);
            ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
            ASSERT_EQ(::chown(dir.path().c_str(), 4343, 4343), 0);
            ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
            break;
        case Older::link_to_a_file:
            WriteText(target, kOlder);
            ASSERT_EQ(::symlink("target.png", path.c_str()), 0);
            break;
        case Older::named_pipe:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            break;
        case Older::folder:
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
            break;
        default:
            break;
        }
        struct stat before {};
        ::stat(path.c_str(), &before);

        EXPECT_EQ(Write(path, r.full_disk), written);

        struct stat after {};
        const bool exists = ::lstat(path.c_str(), &after) == 0;
        if (r.older == Older::link_to_a_file) {
            EXPECT_TRUE(S_ISLNK(after.st_mode)) << "the link stays";
            EXPECT_EQ(Holds(target), written ? "the picture" : "the older picture");
        } else if (r.older == Older::dangling_link) {
            EXPECT_TRUE(S_ISLNK(after.st_mode)) << "the link stays";
            struct stat made {};
            if (written)
                EXPECT_EQ(Holds(target), "the picture");
            else
                EXPECT_NE(::lstat(target.c_str(), &made), 0) << "no file is left where the link leads";
        } else if (r.older == Older::link_to_a_folder || r.older == Older::link_to_a_device) {
            EXPECT_TRUE(S_ISLNK(after.st_mode)) << "the link stays";
        } else if (r.older == Older::named_pipe) {
            EXPECT_TRUE(S_ISFIFO(after.st_mode)) << "the pipe stays";
            std::string got;
            char chunk[4096];
            for (ssize_t n; (n = ::read(reader, chunk, sizeof(chunk))) > 0;)
                got.append(chunk, static_cast<size_t>(n));
            ::close(reader);
            EXPECT_EQ(What(got), "the picture");
        } else if (r.older == Older::folder) {
            EXPECT_TRUE(S_ISDIR(after.st_mode));
        } else if (written) {
            EXPECT_EQ(Holds(path), "the picture");
        } else if (r.older != Older::none && r.older != Older::no_folder) {
            EXPECT_EQ(Holds(path), "the older picture");
        } else {
            EXPECT_FALSE(exists) << "no file is left";
        }
        if (r.older == Older::another_users_file_in_a_sticky_folder)
            EXPECT_EQ(after.st_ino, before.st_ino) << "written over in its place, not replaced";
        if (r.older == Older::hard_linked_file)
            EXPECT_EQ(Holds(second), "the older picture") << "replaced under the name asked for only";
        if (r.older == Older::path_at_the_length_limit && written)
            EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a whole file, not written over";
        if (r.older == Older::path_at_the_length_limit)
            EXPECT_EQ(LeftBeside(FolderOf(path)), std::vector<std::string>{});
        if (r.older == Older::file || others) {
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_gid, before.st_gid);
            EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
        }
        EXPECT_EQ(LeftBeside(dir.path()), std::vector<std::string>{});
    }
}

// ------------------------------------------------------ as an ordinary user

constexpr uid_t kUser = 4242;         // who takes the snapshots
constexpr uid_t kFolderOwner = 4343;  // owner of the shared folder
constexpr uid_t kThirdUser = 4444;

// The folders the user meets: its own, one of root's it may not write, a
// shared one with the sticky bit (as /tmp) of another user, and root's
// folder of the files that links point to.
enum class Place { own, locked, shared, targets };
const char* const kPlaceNames[] = {"own", "locked", "shared", "targets"};


struct UserRow {
    const char* name;
    Place place;
    Older older;  // none, file or link_to_a_file
    uid_t owner;  // of the older file or link (its group: the same number)
    mode_t mode;  // of the older file, or of the link's target
    bool full_disk;
    Outcome outcome;
};

// Written where the previous writer, which opened the path as
// fopen(path, "wb") does, wrote: the kernel's rules for files of others
// and links in sticky folders decide there as they did.
const UserRow kUserRows[] = {
    {"new_in_own", Place::own, Older::none, 0, 0, false, Outcome::written},
    {"mine_in_own", Place::own, Older::file, kUser, 0644, false, Outcome::written},
    {"mine_in_own_full", Place::own, Older::file, kUser, 0644, true, Outcome::refused},
    {"others_in_own", Place::own, Older::file, kThirdUser, 0666, false, Outcome::written},
    {"read_only_in_own", Place::own, Older::file, kUser, 0444, false, Outcome::refused},
    {"link_in_own", Place::own, Older::link_to_a_file, kUser, 0666, false, Outcome::written},
    {"writable_in_locked", Place::locked, Older::file, 0, 0666, false, Outcome::written},
    {"writable_in_locked_full", Place::locked, Older::file, 0, 0666, true, Outcome::refused},
    {"new_in_locked", Place::locked, Older::none, 0, 0, false, Outcome::refused},
    {"folder_owners_in_shared", Place::shared, Older::file, kFolderOwner, 0666, false, Outcome::written},
    {"third_users_in_shared", Place::shared, Older::file, kThirdUser, 0666, false,
     Outcome::written_unless_protected_regular},
    {"mine_in_shared", Place::shared, Older::file, kUser, 0644, false, Outcome::written},
    {"mine_in_shared_full", Place::shared, Older::file, kUser, 0644, true, Outcome::refused},
    {"third_users_link_in_shared", Place::shared, Older::link_to_a_file, kThirdUser, 0666, false,
     Outcome::written_unless_protected_symlinks},
};

bool Written(const UserRow& r) { return Written(r.outcome); }

std::string PathOf(const std::string& base, const UserRow& r)
{
    return base + "/" + kPlaceNames[static_cast<int>(r.place)] + "/" + r.name + ".png";
}

std::string TargetOf(const std::string& base, const UserRow& r)
{
    return base + "/targets/" + r.name + ".png";
}

TEST(SnapshotFile, AnOrdinaryUserWritesWhereTheFileCouldAlwaysBeWritten)
{
    const std::string& base = wjkit::OtherUserFolder();
    if (!base.empty()) {
        // The child: the user's snapshots.
        wjkit::BecomeOtherUser();
        for (const UserRow& r : kUserRows)
            EXPECT_EQ(Write(PathOf(base, r), r.full_disk), Written(r)) << r.name;
        return;
    }
    wjkit::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const struct {
        Place place;
        uid_t owner;
        mode_t mode;
    } folders[] = {{Place::own, kUser, 0755},
                   {Place::locked, 0, 0755},
                   {Place::shared, kFolderOwner, 01777},
                   {Place::targets, 0, 0755}};
    for (const auto& f : folders) {
        const std::string folder = dir.file(kPlaceNames[static_cast<int>(f.place)]);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chown(folder.c_str(), f.owner, f.owner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), f.mode), 0);
    }
    for (const UserRow& r : kUserRows) {
        const std::string path = PathOf(dir.path(), r);
        if (r.older == Older::file) {
            WriteText(path, kOlder);
            ASSERT_EQ(::chown(path.c_str(), r.owner, r.owner), 0);
            ASSERT_EQ(::chmod(path.c_str(), r.mode), 0);
        } else if (r.older == Older::link_to_a_file) {
            const std::string target = TargetOf(dir.path(), r);
            WriteText(target, kOlder);
            ASSERT_EQ(::chmod(target.c_str(), r.mode), 0);
            ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
            ASSERT_EQ(::lchown(path.c_str(), r.owner, r.owner), 0);
        }
    }

    if (!wjkit::RerunAsOtherUser(kUser, kUser, dir.path()))
        return;

    for (const UserRow& r : kUserRows) {
        SCOPED_TRACE(r.name);
        const std::string path = PathOf(dir.path(), r);
        const std::string holder = r.older == Older::link_to_a_file ? TargetOf(dir.path(), r) : path;
        struct stat named {};
        const bool exists = ::lstat(path.c_str(), &named) == 0;
        if (Written(r)) {
            EXPECT_EQ(Holds(holder), "the picture");
        } else if (r.older != Older::none) {
            EXPECT_EQ(Holds(holder), "the older picture");
        } else {
            EXPECT_FALSE(exists) << "no file is left";
        }
        if (r.older == Older::file) {
            EXPECT_EQ(named.st_uid, r.owner) << "the file keeps its owner";
            EXPECT_EQ(named.st_gid, r.owner);
            EXPECT_EQ(named.st_mode & 07777, r.mode);
        } else if (r.older == Older::link_to_a_file) {
            EXPECT_TRUE(S_ISLNK(named.st_mode)) << "the link stays";
        } else if (exists) {
            EXPECT_EQ(named.st_uid, kUser);
        }
    }
    for (const auto& f : folders)
        EXPECT_EQ(LeftBeside(dir.file(kPlaceNames[static_cast<int>(f.place)])), std::vector<std::string>{})
            << kPlaceNames[static_cast<int>(f.place)];
}

// ------------------------------------------------------------ the rule

// The way to the path follows what it names: a new file beside a regular
// file (or none), in place over or through what may not be replaced.
TEST(SnapshotWriteRule, TheWayToThePathFollowsWhatItNames)
{
    using K = WJSnapshotKind;
    using R = WJSnapshotRoute;
    const struct {
        const char* name;
        WJSnapshotLook look;
        R route;
    } rows[] = {
        {"nothing", {ENOENT, K::nothing, true, false}, R::beside},
        {"a folder on the way that may not be looked into", {EACCES, K::nothing, true, false}, R::refused},
        {"a folder on the way that is a file", {ENOTDIR, K::nothing, true, false}, R::refused},
        {"a path too long", {ENAMETOOLONG, K::nothing, true, false}, R::refused},
        {"links in a loop on the way", {ELOOP, K::nothing, true, false}, R::refused},
        {"a regular file", {0, K::regular, true, false}, R::beside},
        {"a regular file the user may not write", {0, K::regular, false, false}, R::refused},
        {"another user's file in a sticky folder", {0, K::regular, true, true}, R::over},
        {"another user's file in a sticky folder, not writable", {0, K::regular, false, true}, R::refused},
        {"a link", {0, K::link, true, false}, R::through},
        {"a pipe", {0, K::fifo, true, false}, R::through},
        {"a device", {0, K::device, true, false}, R::through},
        {"a folder", {0, K::folder, true, false}, R::refused},
        {"a socket", {0, K::other, true, false}, R::refused},
    };
    for (const auto& r : rows)
        EXPECT_EQ(CSnapshotWriteRule::Route(r.look), r.route) << r.name;
}

// In place, what the open found: over a regular file only a regular file;
// through a link, a pipe or a device what may be written.
TEST(SnapshotWriteRule, WhatTheOpenFoundIsWrittenOnlyWhereItWasMeant)
{
    using K = WJSnapshotKind;
    using R = WJSnapshotRoute;
    const struct {
        R route;
        K opened;
        bool writable;
    } rows[] = {
        {R::over, K::regular, true},    {R::over, K::fifo, false},     {R::over, K::device, false},
        {R::over, K::other, false},     {R::through, K::regular, true}, {R::through, K::fifo, true},
        {R::through, K::device, true},  {R::through, K::other, false}, {R::through, K::folder, false},
        {R::beside, K::regular, false}, {R::refused, K::regular, false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(CSnapshotWriteRule::Writable(r.route, r.opened), r.writable)
            << static_cast<int>(r.route) << " " << static_cast<int>(r.opened);
}

// What the errno of a step leads to, as rules over every step and every
// errno the writer meets, not as a copy of the decision (what the caller
// then sees, errno by errno, is EveryErrnoOfEveryStepAsTheCallerSeesIt):
// - lack of room never has the picture written over the path;
// - an interrupted step is made again, but a close, which has closed all
//   the same, counts as done only where the picture was kept before it;
// - only a name taken is tried under another, so many times at most;
// - only a step beside the path gives way to writing in place, and one
//   that says the folder takes no new file (EACCES, EPERM, a read-only
//   mount) always does: the open of the path then decides;
// - once bytes are written, any error fails the picture.
TEST(SnapshotWriteRule, EveryErrnoOfEveryStep)
{
    using S = WJSnapshotStep;
    using A = WJSnapshotAction;
    const S steps[] = {S::create,  S::own, S::attributes, S::mode,  S::rename, S::open,
                       S::reserve, S::cut, S::lock,       S::write, S::flush,  S::close};
    const int errors[] = {0,      EACCES,     EPERM,  EROFS,  ENOSPC,      EDQUOT, EFBIG, EEXIST,
                          EMFILE, ENFILE,     ENOENT, ENOTDIR, EISDIR,     EIO,    EINTR, EINVAL,
                          ENOSYS, EOPNOTSUPP, ENOLCK, EXDEV,  EWOULDBLOCK, EBUSY,  ENXIO, E2BIG,
                          ENODEV, ETIMEDOUT,  EPIPE,  ELOOP,  ENAMETOOLONG};
    const auto beside = [](S step) {
        return step == S::create || step == S::own || step == S::mode || step == S::rename;
    };
    const auto after_bytes = [](S step) {
        return step == S::write || step == S::cut || step == S::flush || step == S::close;
    };
    constexpr unsigned kLast = CSnapshotWriteRule::kMaxNames;
    for (const S step : steps)
        for (const int error : errors)
            for (const unsigned names_tried : {1u, kLast - 1, kLast})
                for (const bool kept : {false, true}) {
                    WJSnapshotStepState state;
                    state.step = step;
                    state.error = error;
                    state.names_tried = names_tried;
                    state.kept = kept;
                    const A action = CSnapshotWriteRule::Next(state);
                    SCOPED_TRACE(std::string(wjkit::SnapshotStepName(step)) + " " +
                                 (error ? std::strerror(error) : "done") + " after " + std::to_string(names_tried) +
                                 " names" + (kept ? ", the picture kept" : ""));
                    if (error == 0) {
                        EXPECT_EQ(action, A::go_on);
                        continue;
                    }
                    if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
                        EXPECT_NE(action, A::in_place) << "written over the path without room";
                        EXPECT_NE(action, A::go_on);
                    }
                    if (error == EINTR) {
                        EXPECT_EQ(action, step != S::close ? A::again : kept ? A::go_on : A::fail);
                        continue;
                    }
                    EXPECT_NE(action, A::again);
                    EXPECT_EQ(action == A::another_name, step == S::create && error == EEXIST && names_tried < kLast);
                    if (action == A::in_place) {
                        EXPECT_TRUE(beside(step)) << "in place from a step in place";
                    }
                    if (step == S::create && (error == EACCES || error == EPERM || error == EROFS)) {
                        EXPECT_EQ(action, A::in_place);
                    }
                    if (after_bytes(step) || step == S::open) {
                        EXPECT_EQ(action, A::fail);
                    }
                }
}

// ------------------------------------------------ every errno, as called

// Every errno of every step as the caller sees it: an older file keeps its
// bytes wherever the picture is not written whole (before, lack of room for
// the new file beside it had it written over in place, and lost).
TEST(SnapshotFile, EveryErrnoOfEveryStepAsTheCallerSeesIt)
{
    const Bytes p = Picture();
    wjkit::RunSnapshotFaultRows([&](const std::string& path) { return wj_write_snapshot(path, p.data(), p.size()); },
                                [](const std::string& bytes) { return What(bytes) == "the picture"; });
}

// A disk filled up for real (a small disk of its own; skipped where none
// can be made here, with the reason).
TEST(SnapshotFile, OnARealFullDiskOrInodeTableAnOlderFileIsKept)
{
    if (wjkit::SmallDiskFolder().empty()) {
        wjkit::RerunOnSmallDisk(wjkit::kSnapshotDiskBytes, wjkit::kSnapshotDiskInodes);
        return;
    }
    const Bytes p = Picture();
    wjkit::RunSnapshotDiskRows([&](const std::string& path) { return wj_write_snapshot(path, p.data(), p.size()); },
                               [](const std::string& bytes) { return What(bytes) == "the picture"; }, "shot.png");
}

// A writable file bound over a path in a folder whose mount is read-only
// (containers bind single files so) is written in place (before, the new
// file that could not be made beside it failed the snapshot); a file of the
// read-only mount itself, or a name nothing has there, is refused, nothing
// new left. On real mounts, made in a namespace of the test's own (skipped,
// with the reason, where none can be made here).
TEST(SnapshotFile, AFileBoundOverAPathOfAReadOnlyMountIsWrittenInPlace)
{
    if (wjkit::SmallDiskFolder().empty()) {
        wjkit::RerunOnSmallDisk(wjkit::kSnapshotReadOnlyDiskBytes);
        return;
    }
    const Bytes p = Picture();
    wjkit::RunSnapshotReadOnlyMountRows(
        [&](const std::string& path) { return wj_write_snapshot(path, p.data(), p.size()); },
        [](const std::string& bytes) { return What(bytes) == "the picture"; }, "shot.png");
}

// A close that answers EINTR after a flush that succeeded has closed the
// file with the picture on the disk: on every way to the path the picture
// is kept and the call says it is written (before, it failed, and in place
// both the older picture and the new one were removed). Through a pipe the
// reader has every byte by then: written too.
TEST(SnapshotFile, ACloseInterruptedAfterAGoodFlushKeepsThePicture)
{
    enum Way { beside, over_a_file, through_a_link, through_a_pipe };
    const char* const names[] = {"a new file beside the path", "over a file in a folder that takes no new file",
                                 "through a link to a file", "through a pipe"};
    using S = WJSnapshotStep;
    const Bytes p = Picture();
    const std::string picture(p.begin(), p.end());
    for (const Way way : {beside, over_a_file, through_a_link, through_a_pipe}) {
        SCOPED_TRACE(names[way]);
        wjkit::TempDir dir;
        const std::string path = dir.file("shot.png");
        const std::string file = way == through_a_link ? dir.file("file.png") : path;
        std::vector<wjkit::SnapshotFault> faults = {{S::close, EINTR, way != beside}};
        std::unique_ptr<PipeReader> reader;
        if (way == through_a_pipe) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            reader = std::make_unique<PipeReader>(path, 65536, std::chrono::milliseconds(0), p.size());
            ASSERT_TRUE(reader->Opened());
        } else {
            WriteText(file, kOlder);
        }
        if (way == through_a_link) {
            ASSERT_EQ(::symlink("file.png", path.c_str()), 0);
        }
        if (way == over_a_file)
            faults.push_back(wjkit::NoNewFileInTheFolder());
        bool written;
        {
            wjkit::SnapshotFaults armed(faults);
            written = wj_write_snapshot(path, p.data(), p.size());
            EXPECT_EQ(armed.Unmet(), "") << "a fault the writer never met";
        }
        EXPECT_TRUE(written);
        if (reader)
            EXPECT_TRUE(reader->Finish() == picture) << "the reader has the picture";
        else
            EXPECT_EQ(Holds(file), "the picture");
        EXPECT_EQ(LeftBeside(dir.path()), std::vector<std::string>{});
    }
}

// ------------------------------------------------------ one at a time

// The two ways to the path in place: through a link, and over a file in a
// folder that takes no new file (as the writer meets one); and the new file
// beside it, put in its place.
enum class InPlace { through_a_link, over_a_file, beside };
const char* const kInPlaceNames[] = {"through a link", "over a file in a folder that takes no new file",
                                     "a new file beside it each"};

// The path and the file it writes for a way in place; the older picture in it.
void MakeInPlace(const wjkit::TempDir& dir, InPlace way, std::string& path, std::string& file)
{
    file = dir.file("file.png");
    WriteText(file, kOlder);
    path = file;
    if (way == InPlace::through_a_link) {
        path = dir.file("link.png");
        ASSERT_EQ(::symlink("file.png", path.c_str()), 0);
    }
}

std::vector<wjkit::SnapshotFault> FaultsOf(InPlace way)
{
    if (way == InPlace::over_a_file)
        return {{WJSnapshotStep::create, EACCES, false, true}};
    return {};
}

// Eight threads writing over one path at once (pictures of sizes of their
// own) leave one of their pictures whole after each round (before, a mix of
// them in some rounds); so do eight that write beside it, none taking
// another's new file for a leftover.
TEST(SnapshotFile, WritersOverOnePathAtOnceLeaveOneWholePicture)
{
    constexpr int kWriters = 8, kRounds = 40;
    // Each waits for the others of the round within its one lock wait: far
    // above what seven writes and flushes take on a busy disk.
    const wjkit::SavedValue<std::atomic<unsigned>> wait(wj_timing().snapshot_lock_wait_ms, wjkit::kEventLimitMs);
    std::vector<std::string> pictures;
    for (int i = 0; i < kWriters; ++i) {
        const size_t size = 256 * 1024 + 4096 * static_cast<size_t>(i * 5 % kWriters);
        std::string p(size, '\0');
        for (size_t b = 0; b < size; ++b)
            p[b] = static_cast<char>((b * (i + 3) + i) & 0xff);
        pictures.push_back(p);
    }
    for (const InPlace way : {InPlace::through_a_link, InPlace::over_a_file, InPlace::beside}) {
        SCOPED_TRACE(kInPlaceNames[static_cast<int>(way)]);
        wjkit::TempDir dir;
        std::string path, file;
        MakeInPlace(dir, way, path, file);
        wjkit::SnapshotFaults faults(FaultsOf(way));
        int mixed = 0;
        for (int round = 0; round < kRounds; ++round) {
            std::promise<void> go;
            std::shared_future<void> gate = go.get_future().share();
            std::vector<std::future<bool>> writers;
            for (int i = 0; i < kWriters; ++i)
                writers.push_back(std::async(std::launch::async, [&, gate, i] {
                    gate.wait();
                    const std::string& p = pictures[static_cast<size_t>(i)];
                    return wj_write_snapshot(path, reinterpret_cast<const uint8_t*>(p.data()), p.size());
                }));
            go.set_value();
            for (auto& w : writers)
                EXPECT_TRUE(w.get());
            const std::string got = ReadAll(file);
            if (std::find(pictures.begin(), pictures.end(), got) == pictures.end())
                ++mixed;
        }
        EXPECT_EQ(mixed, 0) << "rounds of " << kRounds << " that left no whole picture";
        EXPECT_EQ(LeftBeside(dir.path()), std::vector<std::string>{});
    }
}

// While a file is written over, another program's writer (a descriptor of
// its own, as another process has) cannot take its lock; one that holds it
// past the lock wait has the snapshot fail, the older file as it was.
TEST(SnapshotFile, AFileWrittenOverIsLockedAgainstOtherProcesses)
{
    const Bytes p = Picture();
    const wjkit::SavedValue<std::atomic<unsigned>> wait(wj_timing().snapshot_lock_wait_ms, 50);
    for (const InPlace way : {InPlace::through_a_link, InPlace::over_a_file}) {
        SCOPED_TRACE(kInPlaceNames[static_cast<int>(way)]);
        wjkit::TempDir dir;
        std::string path, file;
        MakeInPlace(dir, way, path, file);
        int probed = -1;
        {
            wjkit::SnapshotFaults faults(FaultsOf(way), [&](WJSnapshotStep step, bool over) {
                if (step != WJSnapshotStep::write || !over || probed != -1)
                    return;
                const int other = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
                probed = ::flock(other, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
                ::close(other);
            });
            EXPECT_TRUE(wj_write_snapshot(path, p.data(), p.size()));
        }
        EXPECT_EQ(probed, EWOULDBLOCK) << "the lock was free while the file was written over";
        EXPECT_EQ(Holds(file), "the picture");

        WriteText(file, kOlder);
        const int other = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(other, LOCK_EX), 0);
        {
            wjkit::SnapshotFaults faults(FaultsOf(way));
            EXPECT_FALSE(wj_write_snapshot(path, p.data(), p.size()));
        }
        ::close(other);
        EXPECT_EQ(Holds(file), "the older picture");
        EXPECT_EQ(LeftBeside(dir.path()), std::vector<std::string>{});
    }
}

const char kLockHolderVariable[] = "WJ_TEST_SNAPSHOT_LOCK_HOLDER";

// Run only as a child of the tests below: another program that holds the
// advisory lock of "<path>", says so on <ready>, and lets go when <go> says
// so (a byte, or its end).
TEST(SnapshotFileChild, DISABLED_ALockHolder)
{
    const char* asked = std::getenv(kLockHolderVariable);
    ASSERT_NE(asked, nullptr);
    int ready = -1, go = -1, used = 0;
    ASSERT_EQ(std::sscanf(asked, "%d:%d:%n", &ready, &go, &used), 2);
    const int fd = ::open(asked + used, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    ASSERT_EQ(::write(ready, "r", 1), 1);
    char c;
    (void)!::read(go, &c, 1);
    ::close(fd);
}

// Another program (a child process) that holds a file's advisory lock until
// Release().
class OtherProgramsLock {
public:
    // Empty once the child holds the lock of `path`; else what failed.
    std::string Take(const std::string& path)
    {
        int ready[2], go[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0)
            return std::string("pipes: ") + std::strerror(errno);
        // The child's ends, and only for the child.
        ::fcntl(ready[1], F_SETFD, 0);
        ::fcntl(go[0], F_SETFD, 0);
        std::string why;
        m_child = wjkit::SpawnTestChild("SnapshotFileChild.DISABLED_ALockHolder", kLockHolderVariable,
                                        std::to_string(ready[1]) + ":" + std::to_string(go[0]) + ":" + path, &why);
        ::close(ready[1]);
        ::close(go[0]);
        m_go = go[1];
        pollfd wait_ready = {ready[0], POLLIN, 0};
        char c = 0;
        const bool held = m_child > 0 && ::poll(&wait_ready, 1, wjkit::kEventLimitMs) == 1 &&
                          ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        return held ? std::string() : "the child never held the lock " + why;
    }
    // Lets go (the child ends), once: its exit status, 0 when all went well.
    int Release()
    {
        if (m_go >= 0)
            ::close(m_go);
        m_go = -1;
        if (m_child > 0)
            m_status = wjkit::WaitTestChild(m_child);
        m_child = -1;
        return m_status;
    }
    ~OtherProgramsLock() { Release(); }

private:
    pid_t m_child = -1;
    int m_go = -1;
    int m_status = -1;
};

// Eight writers of the process over a file that another program holds
// locked each end within one lock wait, in-process turn and other program
// waited for together (before, they ended one lock wait apart, the last
// after eight: each waited without bound for the one before it); where the
// other program lets go within the wait, each writes its picture. That a
// writer ended before five lock waits is all that is asserted (room for a
// busy machine; the old way ended the last three writers past it).
TEST(SnapshotFile, WritersBehindAnotherProgramsLockEachEndWithinOneLockWait)
{
    constexpr int kWriters = 8;
    constexpr unsigned kShortWaitMs = 1000;
    const struct {
        const char* name;
        bool lets_go;
        unsigned wait_ms;
    } rows[] = {{"another program holds the lock past the lock wait", false, kShortWaitMs},
                {"another program lets go within the lock wait", true, wjkit::kEventLimitMs}};
    const Bytes p = Picture();
    for (const InPlace way : {InPlace::through_a_link, InPlace::over_a_file})
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(kInPlaceNames[static_cast<int>(way)]) + ", " + r.name);
            const wjkit::SavedValue<std::atomic<unsigned>> wait(wj_timing().snapshot_lock_wait_ms, r.wait_ms);
            wjkit::TempDir dir;
            std::string path, file;
            MakeInPlace(dir, way, path, file);
            OtherProgramsLock other;
            ASSERT_EQ(other.Take(file), "");
            std::promise<void> asked;
            std::atomic<bool> asked_once{false};
            wjkit::SnapshotFaults faults(FaultsOf(way), [&](WJSnapshotStep step, bool over) {
                if (step == WJSnapshotStep::lock && over && !asked_once.exchange(true))
                    asked.set_value();
            });
            std::promise<void> go;
            std::shared_future<void> gate = go.get_future().share();
            using Took = std::pair<bool, std::chrono::steady_clock::duration>;
            std::vector<std::future<Took>> writers;
            for (int i = 0; i < kWriters; ++i)
                writers.push_back(std::async(std::launch::async, [&, gate] {
                    gate.wait();
                    const auto start = std::chrono::steady_clock::now();
                    const bool written = wj_write_snapshot(path, p.data(), p.size());
                    return Took(written, std::chrono::steady_clock::now() - start);
                }));
            go.set_value();
            if (r.lets_go) {
                // Once a writer asked for the lock: let go.
                EXPECT_EQ(asked.get_future().wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)),
                          std::future_status::ready);
                EXPECT_EQ(other.Release(), 0);
            }
            for (auto& w : writers) {
                const Took took = w.get();
                EXPECT_EQ(took.first, r.lets_go);
                if (!r.lets_go) {
                    EXPECT_LT(Ms(took.second), 5LL * r.wait_ms)
                        << "ms: a writer waited past its lock wait for another of the process";
                }
            }
            EXPECT_EQ(other.Release(), 0);
            EXPECT_EQ(Holds(file), r.lets_go ? "the picture" : "the older picture");
            EXPECT_EQ(LeftBeside(dir.path()), std::vector<std::string>{});
        }
}

// A writer stalled in its write over a file (a disk that does not answer)
// holds another writer of the process no longer than the lock wait (before,
// for as long as it stalled); let go, it writes its picture whole.
TEST(SnapshotFile, AWriterStalledInAWriteHoldsNoOtherPastTheLockWait)
{
    const wjkit::SavedValue<std::atomic<unsigned>> wait(wj_timing().snapshot_lock_wait_ms, 200);
    const Bytes p = Picture();
    const Bytes other(3000, 7);
    for (const InPlace way : {InPlace::through_a_link, InPlace::over_a_file}) {
        SCOPED_TRACE(kInPlaceNames[static_cast<int>(way)]);
        wjkit::TempDir dir;
        std::string path, file;
        MakeInPlace(dir, way, path, file);
        std::promise<void> stalled, release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> once{false};
        wjkit::SnapshotFaults faults(FaultsOf(way), [&](WJSnapshotStep step, bool over) {
            if (step == WJSnapshotStep::write && over && !once.exchange(true)) {
                stalled.set_value();
                released.wait();
            }
        });
        auto first = std::async(std::launch::async, [&] { return wj_write_snapshot(path, p.data(), p.size()); });
        const bool stalls =
            stalled.get_future().wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)) == std::future_status::ready;
        EXPECT_TRUE(stalls) << "the first writer never came to its write";
        bool ended = false;
        std::future<bool> second;
        if (stalls) {
            second = std::async(std::launch::async,
                                [&] { return wj_write_snapshot(path, other.data(), other.size()); });
            ended = second.wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)) == std::future_status::ready;
        }
        release.set_value();
        EXPECT_TRUE(first.get());
        if (stalls) {
            EXPECT_TRUE(ended) << "held by the stalled writer";
            EXPECT_FALSE(second.get());
        }
        EXPECT_EQ(Holds(file), "the picture");
        EXPECT_EQ(LeftBeside(dir.path()), std::vector<std::string>{});
    }
}

// ------------------------------------------------------------- pipes

// A pipe nobody reads fails the call at once (before, it waited for a
// reader for ever); a regular file that became a pipe while the writer
// was on its way over it is not written.
TEST(SnapshotFile, APipeWithoutAReaderFailsAtOnce)
{
    enum Way { a_pipe, a_link_to_a_pipe, a_file_that_became_a_pipe };
    const char* const names[] = {"a pipe", "a link to a pipe", "a file that became a pipe with a reader"};
    const Bytes p = Picture();
    for (const Way way : {a_pipe, a_link_to_a_pipe, a_file_that_became_a_pipe}) {
        SCOPED_TRACE(names[way]);
        wjkit::TempDir dir;
        const std::string path = dir.file("shot.png");
        const std::string pipe = way == a_link_to_a_pipe ? dir.file("pipe") : path;
        int reader = -1;
        std::vector<wjkit::SnapshotFault> faults;
        if (way == a_file_that_became_a_pipe) {
            WriteText(path, kOlder);
            faults = {wjkit::NoNewFileInTheFolder()};
        } else {
            ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
            if (way == a_link_to_a_pipe)
                ASSERT_EQ(::symlink("pipe", path.c_str()), 0);
        }
        wjkit::SnapshotFaults armed(faults, [&](WJSnapshotStep step, bool over) {
            if (way != a_file_that_became_a_pipe || step != WJSnapshotStep::open || !over || reader != -1)
                return;
            ::unlink(path.c_str());
            ::mkfifo(path.c_str(), 0600);
            reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        });
        auto call = std::async(std::launch::async, [&] { return wj_write_snapshot(path, p.data(), p.size()); });
        const bool returned =
            call.wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)) == std::future_status::ready;
        if (!returned) {
            // Let it go: a reader that takes what comes.
            reader = ::open(pipe.c_str(), O_RDONLY | O_CLOEXEC);
            char chunk[4096];
            while (::read(reader, chunk, sizeof(chunk)) > 0) {
            }
        }
        EXPECT_TRUE(returned) << "still waiting for a reader";
        EXPECT_FALSE(call.get());
        if (reader >= 0) {
            char chunk[16];
            EXPECT_LE(::read(reader, chunk, sizeof(chunk)), 0) << "nothing went into the pipe";
            ::close(reader);
        }
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe stays";
        EXPECT_EQ(LeftBeside(dir.path()), std::vector<std::string>{});
    }
}

// A pipe whose reader takes none of the picture for the pipe wait fails the
// call (before, it waited for ever), and one whose reader goes away fails
// it too, the program going on (before, the signal of the broken pipe
// ended it).
TEST(SnapshotFile, APipeWhoseReaderTakesNothingOrGoesAwayFailsTheCall)
{
    enum Reader { takes_nothing, goes_away, takes_it_all };
    const char* const names[] = {"a reader that takes nothing", "a reader that goes away after a byte",
                                 "a reader that takes it all"};
    // More than a pipe holds.
    Bytes p = Picture();
    while (p.size() < (1u << 20))
        p.insert(p.end(), p.begin(), p.begin() + std::min<size_t>(p.size(), (1u << 20) - p.size()));
    for (const Reader reader : {takes_nothing, goes_away, takes_it_all}) {
        SCOPED_TRACE(names[reader]);
        // The pipe wait bounds the whole picture: a reader that takes it all
        // has far more than it needs on a busy machine.
        const wjkit::SavedValue<std::atomic<unsigned>> wait(
            wj_timing().snapshot_pipe_wait_ms, reader == takes_it_all ? wjkit::kEventLimitMs : 200);
        wjkit::TempDir dir;
        const std::string path = dir.file("shot.png");
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        const int in = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(in, 0);
        ASSERT_EQ(::fcntl(in, F_SETFL, 0), 0);
        // A writer of the test's own that writes nothing: the reader waits
        // for the picture's first bytes, not for a writer.
        const int idle = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(idle, 0);
        std::string got;
        auto read = std::async(std::launch::async, [&] {
            char chunk[65536];
            ssize_t n;
            while (reader != takes_nothing && (n = ::read(in, chunk, reader == goes_away ? 1 : sizeof(chunk))) > 0) {
                got.append(chunk, static_cast<size_t>(n));
                if (reader == goes_away || got.size() == p.size())
                    break;
            }
            if (reader == goes_away)
                ::close(in);
        });
        auto call = std::async(std::launch::async, [&] { return wj_write_snapshot(path, p.data(), p.size()); });
        const bool returned =
            call.wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)) == std::future_status::ready;
        if (!returned) {
            // Let it go: a reader that takes what comes.
            char chunk[65536];
            while (call.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
                   ::read(in, chunk, sizeof(chunk)) > 0) {
            }
        }
        EXPECT_TRUE(returned) << "still waiting for the reader";
        EXPECT_EQ(call.get(), reader == takes_it_all);
        read.get();
        if (reader == takes_it_all)
            EXPECT_TRUE(got == std::string(p.begin(), p.end()));
        if (reader != goes_away)
            ::close(in);
        ::close(idle);
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe stays";
    }
}

// A pipe's reader that takes a page at a time holds the call no longer than
// the pipe wait for the whole picture (before, each page that went started
// the wait again: a reader that took a page well within it held the call
// for as long as it liked); one that takes it all within the wait, a page
// at a time, has it whole. The bound is chosen so that the slow reader
// takes many times it; only that the call ended before ten is asserted.
TEST(SnapshotFile, APipeReaderThatTakesAPageAtATimeHasThePipeWaitForTheWholePicture)
{
    constexpr unsigned kShortWaitMs = 400;
    constexpr size_t kPage = 4096;
    const struct {
        const char* name;
        unsigned wait_ms;
        std::chrono::milliseconds pause;  // after each page
        bool written;
    } rows[] = {
        // Some 120 pages beyond what the pipe holds: 12 s at the least.
        {"a reader too slow for the pipe wait", kShortWaitMs, std::chrono::milliseconds(100), false},
        {"a reader within the pipe wait", wjkit::kEventLimitMs, std::chrono::milliseconds(2), true},
    };
    Bytes p;
    while (p.size() < 512 * 1024) {
        const Bytes more = Picture();
        p.insert(p.end(), more.begin(), more.end());
    }
    const std::string picture(p.begin(), p.end());
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const wjkit::SavedValue<std::atomic<unsigned>> wait(wj_timing().snapshot_pipe_wait_ms, r.wait_ms);
        wjkit::TempDir dir;
        const std::string path = dir.file("shot.png");
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        PipeReader reader(path, kPage, r.pause, p.size());
        ASSERT_TRUE(reader.Opened());
        const auto start = std::chrono::steady_clock::now();
        const bool written = wj_write_snapshot(path, p.data(), p.size());
        const auto took = std::chrono::steady_clock::now() - start;
        const std::string got = r.written ? reader.Finish() : reader.Stop();
        EXPECT_EQ(written, r.written);
        if (r.written)
            EXPECT_TRUE(got == picture) << got.size() << " bytes of " << picture.size();
        else
            EXPECT_LT(Ms(took), 10LL * r.wait_ms) << "ms: held past its pipe wait";
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe stays";
    }
}

// --------------------------------------------------------- leftovers

// A leftover under this process's own pid is an earlier process's that had
// the pid (a program started anew in a container often has): removed by the
// next snapshot as any other (before, a process never removed a file of its
// own pid), while its own writers' new files are kept
// (WritersOverOnePathAtOnceLeaveOneWholePicture).
TEST(SnapshotFile, ALeftoverOfAnEarlierProcessOfThisPidIsRemovedToo)
{
    wjkit::TempDir dir;
    const std::string leftover = ".snapshot-" + std::to_string(::getpid()) + "-4000000000.tmp";
    WriteText(dir.file(leftover), "part of a picture");
    const Bytes p = Picture();
    EXPECT_TRUE(wj_write_snapshot(dir.file("shot.png"), p.data(), p.size()));
    EXPECT_EQ(LeftBeside(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(Holds(dir.file("shot.png")), "the picture");
}

const char kHeldVariable[] = "WJ_TEST_SNAPSHOT_HELD";

// Run only as a child of TheNextSnapshotRemovesTheFilesOfWritersThatAreGone:
// writes a picture beside "<path>", says so on <ready> before the step
// <step> and waits for a byte on <go> (or for its end) before it goes on.
TEST(SnapshotFileChild, DISABLED_AWriterHeldAtAStep)
{
    const char* asked = std::getenv(kHeldVariable);
    ASSERT_NE(asked, nullptr);
    int ready = -1, go = -1, step = -1, used = 0;
    ASSERT_EQ(std::sscanf(asked, "%d:%d:%d:%n", &ready, &go, &step, &used), 3);
    const std::string path = asked + used;
    bool held = false;
    wjkit::SnapshotFaults watched({}, [&](WJSnapshotStep s, bool over) {
        if (held || over || static_cast<int>(s) != step)
            return;
        held = true;
        ASSERT_EQ(::write(ready, "r", 1), 1);
        char c;
        (void)!::read(go, &c, 1);
    });
    const Bytes p = Picture();
    EXPECT_TRUE(wj_write_snapshot(path, p.data(), p.size()));
    EXPECT_TRUE(held);
}

// A writer killed before each step of its new file leaves that file beside
// the path; the next snapshot in the folder (of another path, or of the
// same) removes it, while the file of a writer still alive is kept (before,
// nothing removed them). A writer whose new file was taken for a leftover
// before it was locked puts its picture in place under another name.
TEST(SnapshotFile, TheNextSnapshotRemovesTheFilesOfWritersThatAreGone)
{
    using S = WJSnapshotStep;
    const struct {
        S step;  // the child held, then killed, before it
        bool locked;  // the child's file is locked by then
    } rows[] = {{S::lock, false}, {S::own, true},  {S::write, true}, {S::attributes, true},
                {S::mode, true},  {S::flush, true}, {S::close, true}, {S::rename, true}};
    const Bytes p = Picture();
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string("held before ") + wjkit::SnapshotStepName(r.step));
        wjkit::TempDir dir;
        const std::string path = dir.file("shot.png");
        wjkit::SnapshotOlderFile older;
        ASSERT_EQ(older.Make(path), "");
        if ((r.step == S::own && !older.OfAnotherUser()) || (r.step == S::attributes && !older.HasAttribute())) {
            std::cout << "another user's file (as root) or an extended attribute not here: left out" << std::endl;
            continue;
        }
        int ready[2], go[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
        // The child's ends, and only for the child.
        ASSERT_EQ(::fcntl(ready[1], F_SETFD, 0), 0);
        ASSERT_EQ(::fcntl(go[0], F_SETFD, 0), 0);
        const pid_t child = wjkit::SpawnTestChild(
            "SnapshotFileChild.DISABLED_AWriterHeldAtAStep", kHeldVariable,
            std::to_string(ready[1]) + ":" + std::to_string(go[0]) + ":" + std::to_string(static_cast<int>(r.step)) +
                ":" + path);
        ::close(ready[1]);
        ::close(go[0]);
        ASSERT_GT(child, 0);
        pollfd wait_ready = {ready[0], POLLIN, 0};
        char c = 0;
        const bool held = ::poll(&wait_ready, 1, wjkit::kEventLimitMs) == 1 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        if (!held) {
            ADD_FAILURE() << "the child never came to the step";
            ::kill(child, SIGKILL);
            wjkit::WaitTestChild(child);
            ::close(go[1]);
            continue;
        }
        EXPECT_EQ(LeftBeside(dir.path()).size(), 1u) << "the child's new file";

        // Another snapshot in the folder while the child lives.
        EXPECT_TRUE(wj_write_snapshot(dir.file("other.png"), p.data(), p.size()));
        if (r.locked) {
            EXPECT_EQ(LeftBeside(dir.path()).size(), 1u) << "a live writer's file is kept";
            ::kill(child, SIGKILL);
            EXPECT_EQ(wjkit::WaitTestChild(child), 128 + SIGKILL);
            ::close(go[1]);
            EXPECT_EQ(Holds(path), "the older picture");
            EXPECT_EQ(LeftBeside(dir.path()).size(), 1u) << "what the killed writer left";
            // The next snapshot there, of the same path.
            EXPECT_TRUE(wj_write_snapshot(path, p.data(), p.size()));
            EXPECT_EQ(LeftBeside(dir.path()), std::vector<std::string>{}) << "its leftover removed";
        } else {
            // Not yet locked: taken for a leftover and removed; the child,
            // let go, writes its picture under another name.
            EXPECT_EQ(LeftBeside(dir.path()), std::vector<std::string>{});
            ASSERT_EQ(::write(go[1], "g", 1), 1);
            ::close(go[1]);
            EXPECT_EQ(wjkit::WaitTestChild(child), 0);
            EXPECT_EQ(LeftBeside(dir.path()), std::vector<std::string>{});
        }
        EXPECT_EQ(Holds(path), "the picture");
    }
}

// ------------------------------------------------------- attributes

// An access list as the kernel keeps it (system.posix_acl_*): the owner,
// another user (uid), the group, the mask and the others, with their rights.
std::string AccessList(unsigned owner, uid_t uid, unsigned user, unsigned group, unsigned mask, unsigned others)
{
    std::string bytes;
    const auto u16 = [&](unsigned v) { bytes += static_cast<char>(v & 0xff), bytes += static_cast<char>(v >> 8); };
    const auto u32 = [&](uint32_t v) {
        u16(v & 0xffff);
        u16(v >> 16);
    };
    u32(2);  // version
    const struct {
        unsigned tag, rights;
        uint32_t id;
    } entries[] = {{0x01, owner, 0xffffffffu}, {0x02, user, static_cast<uint32_t>(uid)},
                   {0x04, group, 0xffffffffu}, {0x10, mask, 0xffffffffu},
                   {0x20, others, 0xffffffffu}};
    for (const auto& e : entries) {
        u16(e.tag);
        u16(e.rights);
        u32(e.id);
    }
    return bytes;
}

// An attribute's value; "(none)" where the file has none.
std::string AttributeOf(const std::string& path, const char* name)
{
    char value[1024];
    const ssize_t n = ::lgetxattr(path.c_str(), name, value, sizeof(value));
    return n < 0 ? std::string("(none)") : std::string(value, static_cast<size_t>(n));
}

// A file replaced by a picture keeps its extended attributes and its access
// list, and takes none from its folder (before, it lost them, and took the
// folder's default access list).
TEST(SnapshotFile, AReplacedFileKeepsItsAttributesAndAccessList)
{
    enum Older { with_an_attribute, with_an_access_list, without_one_in_a_folder_with_a_default_one };
    const char* const names[] = {"an attribute of the user's", "an access list naming another user",
                                 "no access list, in a folder with a default one"};
    const char* const kAccess = "system.posix_acl_access";
    const char* const kNote = "user.wj.note";
    const Bytes p = Picture();
    for (const Older older : {with_an_attribute, with_an_access_list, without_one_in_a_folder_with_a_default_one}) {
        SCOPED_TRACE(names[older]);
        wjkit::TempDir dir;
        const std::string path = dir.file("shot.png");
        WriteText(path, kOlder);
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        int set = 0;
        if (older == with_an_attribute)
            set = ::setxattr(path.c_str(), kNote, "kept", 4, 0);
        if (older == with_an_access_list) {
            const std::string list = AccessList(6, 4242, 4, 4, 4, 0);
            set = ::setxattr(path.c_str(), kAccess, list.data(), list.size(), 0);
        }
        if (older == without_one_in_a_folder_with_a_default_one) {
            const std::string list = AccessList(7, 4242, 7, 5, 7, 0);
            set = ::setxattr(dir.path().c_str(), "system.posix_acl_default", list.data(), list.size(), 0);
        }
        if (set != 0) {
            std::cout << names[older] << ": not here (" << std::strerror(errno) << "), left out" << std::endl;
            continue;
        }
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        const std::string note = AttributeOf(path, kNote), access = AttributeOf(path, kAccess);

        EXPECT_TRUE(Write(path, false));

        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "replaced";
        EXPECT_EQ(Holds(path), "the picture");
        EXPECT_EQ(AttributeOf(path, kNote), note);
        EXPECT_EQ(AttributeOf(path, kAccess), access);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
}

}  // namespace
