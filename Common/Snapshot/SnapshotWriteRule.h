#pragma once
// What the snapshot writer (WJSnapshotFile.cpp) does at each turn: the way
// it takes to the path, and after each step what follows from its errno.
// Pure decisions over a small state (no files, no threads): the writer makes
// the calls and follows the answers.
//
// The rule they keep: lack of room (ENOSPC, EDQUOT, EFBIG, at whatever step)
// never costs an older file. Writing over the path in place is only for a
// folder the user may not add a file to (EACCES, EPERM on the new file beside
// the path while the file itself may be written), a folder on a read-only
// mount (EROFS: a writable file may be bound over the path from elsewhere;
// the open of the path then decides), a file the user may not give its
// owner or put in place, and what the path names that is no regular file (a
// link, a pipe, a device), which is written through as it always was.

// What the path names.
enum class WJSnapshotKind { nothing, regular, link, fifo, device, folder, other };

// What the writer finds at the path before it starts.
struct WJSnapshotLook {
    int error = 0;                          // errno of the look (lstat); 0 when something is there
    WJSnapshotKind kind = WJSnapshotKind::nothing;
    bool writable = true;                   // a regular file this user may write
    bool of_another_in_sticky = false;      // a file of another user in a folder with the sticky bit
};

enum class WJSnapshotRoute {
    beside,   // a new file beside the path, put in its place once whole
    over,     // over the regular file of the path, in place
    through,  // through what the path names (a link, a pipe, a device), in place
    refused,
};

enum class WJSnapshotStep {
    // Beside the path.
    create,      // the new file, under a name of its own (O_EXCL)
    own,         // the new file given the older file's owner and group
    attributes,  // the older file's extended attributes and access list
    mode,        // the older file's permissions
    rename,      // the new file put in the place of the path
    // Over or through the path.
    open,     // the path opened for writing, without waiting for a reader
    reserve,  // room for every byte taken before the first is written over
    cut,      // the file cut to the picture's length
    // Both.
    lock,   // beside: the new file marked as its writer's; in place: one writer at a time
    write,  // the bytes
    flush,  // to the disk (fsync)
    close,
};

struct WJSnapshotStepState {
    WJSnapshotStep step = WJSnapshotStep::create;
    int error = 0;              // errno of the step; 0 when it succeeded
    unsigned names_tried = 0;   // create: names tried beside the path, this one included
    // close: every byte is where the close cannot take it back: on the disk
    // (a flush succeeded before it) or, for a pipe or a device, which have
    // no flush, taken by a write that handed over the whole picture.
    bool kept = false;
};

enum class WJSnapshotAction {
    go_on,         // the next step
    again,         // the same step once more (interrupted)
    another_name,  // create: the name is taken; another one
    skip,          // the next step without this one (not had here)
    in_place,      // the new file given up; written over the path instead
    fail,          // not written; nothing new is left
};

class CSnapshotWriteRule {
public:
    // Names tried beside the path before the writer gives up.
    static constexpr unsigned kMaxNames = 100;

    // The way to the path.
    static WJSnapshotRoute Route(const WJSnapshotLook& look);
    // In place: whether what the open found may be written on this route
    // (over the regular file it was taken for: only a regular file).
    static bool Writable(WJSnapshotRoute route, WJSnapshotKind opened);
    // What follows a step.
    static WJSnapshotAction Next(const WJSnapshotStepState& state);
};
