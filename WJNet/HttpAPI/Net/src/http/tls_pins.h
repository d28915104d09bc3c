#pragma once
// The public keys of the devices' TLS peers, pinned at first contact: one
// line per device, "name<TAB>SHA-256 of the SubjectPublicKeyInfo in hex",
// kept in a file of the user's own (by default
// $XDG_CONFIG_HOME/WJNet/tls_pins, else ~/.config/WJNet/tls_pins; the key
// "pin_file" of the section "WJNetTls" in "WJNet.ini" names another file).
// A device is named "id:<device ID>" when its address was found by that ID
// (an ID server, the local P2P service), "id:<name>:<port>" when it was
// found behind a dynamic-DNS name (several devices may stand behind one
// name, each on a port of its own), by its login and its services alike,
// else "addr:<address>:<port>". Names are compared as pin_name_key says,
// by the peer a connection reaches: the form words and host names without
// case, a numeric address whatever its spelling (one device behind
// "127.0.0.1", "127.1" and "0x7f.0.0.1" alike, as the resolver connects
// them to one peer; behind "::1" and "::1%1" alike, as the kernel ignores
// that zone; behind "127.0.0.1" and "0.0.0.0" alike, as the kernel
// connects the unspecified address to the loopback address), a name as a
// name (never read as an address), a device ID as it stands (an ID server
// may tell "ab12" from "AB12"; two IDs are never merged, nor "0123" taken
// for "83").
//
// The same file keeps marks of other kinds under names of their own: a
// device that completed an SRP login is "srp:id:<device ID>" when its
// login names it by its ID, else "srp:addr:<address or name>:<port>" (its
// value "1"; an earlier version kept a device ID as
// "srp:addr:<ID>:<port>", a line that the device of that ID, spelt as the
// line spells it, takes over); such a device is never again logged in
// without SRP. A
// peer asked of the certificate authorities first that once showed a chain
// an authority signs for its host is "ca:<its pin name>" (value "1"); a
// certificate that no authority signs is refused for it from then on.
//
// The pins live in memory: the file is read once (when its path is set,
// else at first use) and every change is written by a writer thread of its
// own, never by the thread that asked (a handshake on an io thread). A
// write takes the lock of "<file>.lock" (flock) against other processes,
// and where the file is a link also the lock beside the file it leads to
// (so that processes that name one file by a link and by its target, or
// by two links, never write it at once), reads the file again and merges:
// another process's lines are kept, and of two first pins of one name the
// one already in the file wins. The locks are waited for at most the pin
// lock wait of the timing setting: a file
// that another program keeps locked longer is left with a warning line,
// its changes kept in memory and written with the next change, the next
// flush or at the end of the process.
//
// The file is written whole into a temporary file beside it, new and the
// writer's own ("<file>.tmp-" and six letters or digits, made with
// O_CREAT | O_EXCL and held locked by its writer; nothing already there, a
// FIFO, a link or another writer's file, is ever opened), flushed to the
// disk and renamed over the file. A write that fails at any step (a full
// disk, a folder that cannot be written) leaves the file as it was and no
// temporary file, says so once in a warning line, and its changes are kept
// in memory and written with the next change, flush or at the end of the
// process. A temporary file left by a writer that was ended midway (a
// regular file of this user under such a name that no writer holds) is
// removed by the next write. (Where the file's name is too long for a
// folder entry with ".lock" or such an ending, the lock and temporary files
// take its name cut short.) A pin file that is a link is written where
// the link leads (link after link; the target is made where it is
// missing): the link stays, and its target holds the pins; links that do
// not end are a write that fails.
//
// To forget a pin or a mark (a device whose key was replaced on purpose,
// one replaced by a device without SRP, or a host that now shows a
// certificate of its own on purpose), delete its line from the file
// while no program of the library runs, or call forget with its name.
// The file is read as a person may edit it: blanks around a name or a
// value and any line end are dropped, a key's hex digits are compared
// without case, names as pin_name_key says, and a line that cannot be read
// (no tab, no name) is kept as it stands, after the others, when the file
// is written. Of two lines of one device the first counts: a later one
// with the same value is dropped, one with another value kept as it
// stands, after the others. A name keeps the spelling of its line. Where
// the two names differ in more than their letters' case (two spellings of
// one address, which an earlier version pinned apart: a key that changed
// may have been pinned under the second) the device's key is disputed:
// every key it shows is refused (changed) until one of the lines is
// deleted or the device forgotten (which removes all its lines).
//
// The file is read as WJNet.ini is: only a regular file (or a link to
// one) of at most kLongestPinFile bytes, opened without waiting. Anything
// else at its path (a FIFO, a device such as /dev/zero or /dev/null, a
// folder, a file this user may not read, a larger file) is neither read nor
// written over: a warning line names it, and the pins of the process are
// kept in memory only.
//
// Thread-safe: one process-wide mutex guards the pins in memory; no file
// is touched under it once the file is loaded.
#include <cstddef>
#include <string>

namespace wj {
namespace tls_pins {

// The longest pin file read (some 150,000 devices).
constexpr std::size_t kLongestPinFile = 16u * 1024u * 1024u;

enum result {
    pinned_now,  // first contact: the key is now pinned
    matched,     // the pinned key
    changed,     // another key than the pinned one: refuse the peer
    unusable,    // a name that cannot be stored (tab or line break): refuse
};

// The form in which names are compared: the form words ("id:", "addr:",
// "srp:", "ca:") in lower case; the host part (the address of
// "addr:<address>:<port>", the name of "id:<name>:<port>") as one text
// for every spelling of one host: a numeric address that the resolver
// reads (getaddrinfo: IPv4 in the forms of inet_aton, "127.1",
// "2130706433", "0x7f.0.0.1", octal "0177.0.0.1"; IPv6 in those of
// inet_pton, also between brackets and with a zone) as its canonical text,
// an IPv4-mapped IPv6 address as its IPv4 address, the unspecified address
// as the loopback address of its family ("0.0.0.0" is "127.0.0.1", "::" is
// "::1"), and a zone as its interface number where the kernel takes it (a
// link-local address, a
// link-local or interface-local multicast group) and not at all elsewhere
// ("::1%1" is "::1"); a name in lower case (RFC 4343) but for a zone's text,
// without a dot at its end ("cam.local." is the host of "cam.local") where
// the dot can go without the name becoming another text ("127.0.0.1." stays
// a name, see name_without_final_dot). The port without zeros before it; a
// device ID ("id:<device ID>") as it stands. Two names of one form are one
// line of the file; the key of a key is itself.
std::string pin_name_key(const std::string& name);
// Compares the key's hash with the pin of name, pinning it at first contact
// (in memory at once, in the file soon after; a file that cannot be written
// is logged and the pin kept in memory). A name "id:<name>:<port>" without
// a pin takes over the line "id:<name>" that the previous version kept for
// every device behind that dynamic-DNS name when the key is the one of
// that line (matched); a device with another key is pinned at first
// contact (a warning line when the HTTP log is on).
result check(const std::string& name, const std::string& key_sha256_hex);
// Keeps the pin of older under name as well when name has none (a device
// whose pin name changed keeps its key; a disputed key stays disputed under
// name); false when nothing was taken over.
bool adopt(const std::string& name, const std::string& older);
// Keeps the value of the line spelt older (exactly as it stands, not as
// pin_name_key compares names) under name as well when name has none: a
// mark that an earlier version kept under a name of another form, whose
// key it shares with other devices, is taken over by its own device only
// (an SRP mark of the device ID "0123", "srp:addr:0123:0", by
// "srp:id:0123", never by "srp:id:83"). False when nothing was taken over.
bool adopt_line(const std::string& name, const std::string& older);
// Whether a line of name is kept (any value).
bool marked(const std::string& name);
// Keeps name with value (replacing one kept); false when the name or the
// value cannot be stored.
bool mark(const std::string& name, const std::string& value);
// Removes the pin of name, every line of its device and a dispute over its
// key; false when none was kept.
bool forget(const std::string& name);
// Returns once every change made so far was written (or failed to be, or
// found the file locked by another program beyond the pin lock wait).
void flush();
// The pin file in use; set_path("") returns to the default. set_path writes
// what is pending for the old file first, then reads the new one.
std::string path();
void set_path(const std::string& file);

}  // namespace tls_pins
}  // namespace wj
