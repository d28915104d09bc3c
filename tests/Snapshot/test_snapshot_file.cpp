// Snapshot files: a picture replaces an older file of its path only whole,
// and is written wherever the file of the path could always be written
// (by root and by an ordinary user, in folders of others and shared ones),
// the file keeping its owner; nothing is ever left beside it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "FileSizeLimit.h"
#include "RerunInChild.h"
#include "TestUtil.h"
#include "WJSnapshotFile.h"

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
    no_folder
};
const char* const kOlderNames[] = {"a new name",
                                   "an older file",
                                   "an older file of another user",
                                   "another user's file in a sticky folder of a third",
                                   "a link to a file",
                                   "a named pipe",
                                   "a folder",
                                   "a name in no folder"};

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
                {Older::no_folder, false, Outcome::refused}};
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
        const std::string path = r.older == Older::no_folder ? dir.file("none/shot.png") : dir.file("shot.png");
        const std::string target = dir.file("target.png");
        int reader = -1;
        switch (r.older) {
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
            EXPECT_EQ(Holds(target), "the picture");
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

}  // namespace
