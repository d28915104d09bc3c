#include "SnapshotWriteRule.h"

#include <cerrno>

namespace {

bool no_room(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// Where the system says this user may not: the folder (no new file in it)
// or the file (not given to its owner, not replaced).
bool not_allowed(int error) { return error == EACCES || error == EPERM; }

}  // namespace

WJSnapshotRoute CSnapshotWriteRule::Route(const WJSnapshotLook& look)
{
    if (look.error != 0)
        return look.error == ENOENT ? WJSnapshotRoute::beside : WJSnapshotRoute::refused;
    switch (look.kind) {
    case WJSnapshotKind::nothing:
        return WJSnapshotRoute::beside;
    case WJSnapshotKind::regular:
        // Replaced only where it could have been written over; another
        // user's file in a shared folder with the sticky bit is left to the
        // kernel's rules for such folders, which decide on its opening.
        if (!look.writable)
            return WJSnapshotRoute::refused;
        return look.of_another_in_sticky ? WJSnapshotRoute::over : WJSnapshotRoute::beside;
    case WJSnapshotKind::link:
    case WJSnapshotKind::fifo:
    case WJSnapshotKind::device:
        // Replacing it would put a file where the link, the pipe or the
        // device was.
        return WJSnapshotRoute::through;
    case WJSnapshotKind::folder:
    case WJSnapshotKind::other:
        return WJSnapshotRoute::refused;
    }
    return WJSnapshotRoute::refused;
}

bool CSnapshotWriteRule::Writable(WJSnapshotRoute route, WJSnapshotKind opened)
{
    switch (route) {
    case WJSnapshotRoute::over:
        // Taken for a regular file (or a new one): a pipe or a device that
        // came in its place meanwhile is not what the caller named.
        return opened == WJSnapshotKind::regular;
    case WJSnapshotRoute::through:
        return opened == WJSnapshotKind::regular || opened == WJSnapshotKind::fifo ||
               opened == WJSnapshotKind::device;
    case WJSnapshotRoute::beside:
    case WJSnapshotRoute::refused:
        break;
    }
    return false;
}

WJSnapshotAction CSnapshotWriteRule::Next(const WJSnapshotStepState& s)
{
    const int e = s.error;
    if (e == 0)
        return WJSnapshotAction::go_on;
    if (e == EINTR) {
        // A close that says EINTR has closed all the same (Linux frees the
        // descriptor before anything can interrupt it): never again. What
        // it interrupted is the file system's last flush; after a flush of
        // ours that succeeded, or a write that handed a pipe or a device
        // every byte, nothing of the picture was left to it.
        if (s.step == WJSnapshotStep::close)
            return s.kept ? WJSnapshotAction::go_on : WJSnapshotAction::fail;
        return WJSnapshotAction::again;
    }
    switch (s.step) {
    case WJSnapshotStep::create:
        if (e == EEXIST)
            return s.names_tried < kMaxNames ? WJSnapshotAction::another_name : WJSnapshotAction::fail;
        // A folder the user may not add a file to (the file itself may be
        // writable), or one whose file system takes no name as long as ours.
        if (not_allowed(e) || e == ENAMETOOLONG)
            return WJSnapshotAction::in_place;
        // A folder on a read-only mount: the path may still name a writable
        // file of another mount bound over it (a container binds single
        // files so), which only the open of the path tells; a file of the
        // read-only mount itself is refused there, and room is taken before
        // a byte of the older file is written over.
        if (e == EROFS)
            return WJSnapshotAction::in_place;
        // No room (ENOSPC, EDQUOT: no block or inode left), no descriptor
        // (EMFILE, ENFILE), no folder, EIO: as would the path itself.
        return WJSnapshotAction::fail;
    case WJSnapshotStep::own:
        // Not this user's to give (EPERM), or an owner this user namespace
        // does not map (EINVAL: another user's file seen from a container),
        // which the file keeps only where it is written over; a quota of the
        // owner's that has no room (EDQUOT) fails.
        return not_allowed(e) || e == EINVAL ? WJSnapshotAction::in_place : WJSnapshotAction::fail;
    case WJSnapshotStep::attributes:
        // Best effort: those the file system or the user does not take are
        // left out; lack of room for them, or a failing disk, fails.
        return no_room(e) || e == EIO ? WJSnapshotAction::fail : WJSnapshotAction::skip;
    case WJSnapshotStep::mode:
        return not_allowed(e) ? WJSnapshotAction::in_place : WJSnapshotAction::fail;
    case WJSnapshotStep::rename:
        // The path is a mount of its own (EXDEV, EBUSY: a file bound over
        // it), or its file may not be replaced by this user (EACCES, EPERM):
        // it can only be written over. No room for the name, a folder or a
        // read-only file system in the way, EIO: fails.
        if (e == EXDEV || e == EBUSY || not_allowed(e))
            return WJSnapshotAction::in_place;
        return WJSnapshotAction::fail;
    case WJSnapshotStep::open:
        // ENXIO: a pipe without a reader (or a socket); EWOULDBLOCK: a lease
        // of another program on the file. Like every other error: fails.
        return WJSnapshotAction::fail;
    case WJSnapshotStep::reserve:
        // A file system that reserves no room (or not this way) is written
        // as before; no room, a failing disk or a file that may not grow
        // fails before a byte of the older file is written over.
        if (e == EOPNOTSUPP || e == ENOSYS || e == EINVAL || e == ENODEV)
            return WJSnapshotAction::skip;
        return WJSnapshotAction::fail;
    case WJSnapshotStep::lock:
        // Held by another program past the lock wait (EWOULDBLOCK): fails
        // before a byte is written. A file system without advisory locks
        // (ENOLCK, EOPNOTSUPP, EINVAL) is written without.
        return e == EWOULDBLOCK ? WJSnapshotAction::fail : WJSnapshotAction::skip;
    case WJSnapshotStep::cut:
    case WJSnapshotStep::write:
    case WJSnapshotStep::flush:
    case WJSnapshotStep::close:
        // ENOSPC, EDQUOT, EFBIG, EIO, and any other (a close's too, where
        // a network file system reports there what it could not write):
        // the picture is not whole. Never written over the path instead.
        return WJSnapshotAction::fail;
    }
    return WJSnapshotAction::fail;
}
