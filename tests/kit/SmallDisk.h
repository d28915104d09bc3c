#pragma once
// A small disk for tests that must fill one up: the test program runs a
// test again in a child process that has a user and a mount namespace of its
// own, in which a tmpfs of the size asked for (and, where asked, of so many
// inodes) is mounted on a folder that exists; everything else of the file
// system is shared.
//
// Namespaces need no privileges where user namespaces are allowed; where
// they are not, the child cannot be made and the test is skipped.
#include <string>

namespace wjkit {

// Called first in main(), while the program has a single thread: in the
// child asked for by RunOnSmallDisk, mounts the small disk; false when that
// fails (the program then ends with kNoSmallDisk).
bool EnterSmallDiskWhenAsked();
constexpr int kNoSmallDisk = 78;

// The folder of the small disk in the child; empty elsewhere.
const std::string& SmallDiskFolder();

// In the child: what the test needs beside the small disk cannot be made
// here (a mount the namespace does not allow): ends the child as one whose
// small disk could not be made, with `why`, so that the parent skips the
// test with it.
[[noreturn]] void DeclineOnSmallDisk(const std::string& why);

// Runs this program's test `name` (Suite.Test) in a child with a disk of
// `bytes` (a multiple of the page size) and, unless 0, `inodes` inodes (its
// root folder takes one) on `folder`, and waits for it. The child's exit
// status; kNoSmallDisk with the reason in *why when no small disk can be
// made here.
int RunOnSmallDisk(const std::string& name, const std::string& folder, unsigned long bytes, std::string* why,
                   unsigned long inodes = 0);

// In the child: fills the small disk up, its blocks (a file that takes all
// the room left) and/or its inodes (empty files until none is left), in a
// folder of its own on it. Empty when done; else what failed.
std::string FillSmallDisk(bool blocks, bool inodes);

}  // namespace wjkit
