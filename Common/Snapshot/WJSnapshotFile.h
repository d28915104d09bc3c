#pragma once
// The file of a snapshot, for both libraries: the play library's pictures
// of a play (every format) and the network library's device snapshots
// (the background capture and the one waited for) are written here.
//
// A picture goes to a new file beside its path, made under a name of its
// own (".snapshot-<pid>-<n>.tmp"), and is put in place only once every
// byte was written, flushed to the disk and the file closed without an
// error (a close that was interrupted, EINTR, has closed the file all the
// same: after a good flush the picture is on the disk, and it counts as
// closed; so in place, and on a pipe or a device once every byte went).
// The new file takes an older file's owner, group, permissions and
// extended attributes (its access list among them, as far as the file
// system and the user allow). A picture that cannot be written whole
// leaves no file, and an older file of the path as it was. What each errno
// of each step leads to is decided in SnapshotWriteRule.h: lack of room
// (no block, no inode, a quota, a file size limit) fails the call and never
// costs an older file.
//
// A writer holds an advisory lock (flock) on its new file while it may put
// it in place. The new files that writers now gone left in a folder (a
// process killed during a snapshot) are removed by the next snapshot
// written beside a path of that folder (also one of this process's pid
// that none of its writers has: an earlier process's of the same pid).
//
// Where the new file cannot be made beside the path because the user may
// not add a file to the folder (EACCES, EPERM) or the folder's mount is
// read-only (EROFS: a writable file may be bound over the path from another
// mount, as containers bind single files; a file of the read-only mount
// itself is refused by the open), cannot take the older
// file's owner (not the user's to give, or one the user namespace does not
// map), or cannot be put in its place (a file of another user in a
// shared folder with the sticky bit such as /tmp, a file mounted over the
// path), and where the path names no regular file (a link, a pipe, a
// device), the picture is written over the path: the path is opened as
// fopen(path, "wb") opens it (O_WRONLY | O_CREAT, mode 0666, following a
// link, so the kernel's rules for links and for files of others in sticky
// folders decide as they did before), and the file keeps its owner. There:
// - a pipe without a reader fails at once (the open does not wait); one
//   whose reader has not taken the whole picture within the pipe wait of
//   the timing setting (the longest the writing of a picture to a pipe or a
//   device may take, at whatever pace its reader takes it), or goes away,
//   fails then (the signal of a broken pipe is held back on the calling
//   thread and taken, never delivered); one writer of the process at a
//   time writes to a pipe or a device (waited for until the lock wait of
//   the timing setting, as for a file), so that no reader has the bytes
//   of two pictures mixed;
// - a file that the open made (a link that led nowhere) is removed again
//   where the picture fails;
// - where the writer took the path for a regular file, anything else that
//   came in its place is refused;
// - a regular file is written over by one writer at a time (a lock per file
//   within the process, flock across processes: both waited for until one
//   deadline, the lock wait of the timing setting, after which the snapshot
//   fails, whether a writer of this process or another program holds the
//   file, and however long it holds it), room for every byte is
//   taken (fallocate) before the first one is written, and the file is cut
//   to the picture's length last. Only a write that fails after that (EIO,
//   or a file system that takes no room beforehand) once a byte of the
//   older file was written over can cost it; what was written of it is
//   then removed where the path still names it and the folder allows. A
//   writer killed meanwhile leaves the file part written: in place, nothing
//   is whole against that.
//
// An older regular file that the user may not write is left as it is.
//
// Threads: none of its own; runs on its caller's thread, on any thread.
#include <cstddef>
#include <cstdint>
#include <string>

// True once the picture is whole under its path.
bool wj_write_snapshot(const std::string& path, const uint8_t* data, std::size_t length);
