#pragma once
// The file of a snapshot, for both libraries: the play library's pictures
// of a play (every format) and the network library's device snapshots
// (the background capture and the one waited for) are written here.
//
// A picture goes to a new file beside its path, made under a name of its
// own (".snapshot-<pid>-<n>.tmp"), and is put in place only once every
// byte was written, flushed to the disk and the file closed without an
// error. The new file takes an older file's owner, group and permissions.
// A picture that cannot be written whole leaves no file, and an older file
// of the path as it was.
//
// Where the new file cannot be made beside the path, cannot take the older
// file's owner, or cannot be put in its place (a folder the user may not
// write, a file of another user in a shared folder with the sticky bit such
// as /tmp), and where the path names no regular file (a link, a device),
// the picture is written over the path as it always was: the path is opened
// as fopen(path, "wb") opens it (O_WRONLY | O_CREAT | O_TRUNC, mode 0666;
// O_CLOEXEC besides), following a link, so the kernel's rules for links and
// for files of others in sticky folders decide as they did before, and the
// file keeps its owner. Only there can a write that fails cost the older
// file; what was written of it is then removed where the path still names
// it and the folder allows.
//
// An older regular file that the user may not write is left as it is.
//
// Threads: none of its own; runs on its caller's thread, on any thread.
#include <cstddef>
#include <cstdint>
#include <string>

// True once the picture is whole under its path.
bool wj_write_snapshot(const std::string& path, const uint8_t* data, std::size_t length);
