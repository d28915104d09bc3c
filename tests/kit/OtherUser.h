#pragma once
// A test that needs an ordinary user while the tests run as root: the test
// program runs the test again in a child process, which becomes that user
// (its user and group ids, all three of each, and no other group) where the
// test's body asks for it; the parent, still root, makes what the user
// meets (folders and files of other users) and looks at what is left.
//
// Only root takes another user's ids: where the tests run as another user,
// or root cannot take these ids (a user namespace that maps no other id),
// the test is skipped with the reason.
#include <sys/types.h>

#include <string>
#include <vector>

namespace wjkit {

constexpr int kNoOtherUser = 79;

// In the parent: runs this program's test `name` (Suite.Test) in a child
// that is to become uid:gid, given `folder` to work in, and waits for it.
// The child's exit status; kNoOtherUser with the reason in *why when the
// child cannot take these ids.
int RunAsOtherUser(const std::string& name, uid_t uid, gid_t gid, const std::string& folder, std::string* why);

// In the parent, as root: makes the folder `path` (mode 0700 until it is
// whole), puts in it each of `files` holding `content`, of uid and gid
// `owner` and writable by everyone (0666), then gives the folder to `owner`
// with `mode`. Empty when done; else what failed, with errno's text.
std::string MakeFolderOf(const std::string& path, uid_t owner, mode_t mode, const std::vector<std::string>& files,
                         const std::string& content);

// The folder the parent gave: set in the child only.
const std::string& OtherUserFolder();

// In the child: becomes the user asked for (a second call changes nothing),
// after giving it `own` (what the child made as root for its test, with
// everything in it) so that the test can still remove it at its end. A
// child that cannot become the user ends at once with kNoOtherUser and the
// reason.
void BecomeOtherUser(const std::vector<std::string>& own = {});

}  // namespace wjkit
