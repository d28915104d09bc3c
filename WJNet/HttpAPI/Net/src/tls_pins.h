#pragma once
// The public keys of the devices' TLS peers, pinned at first contact: one
// line per device, "name<TAB>SHA-256 of the SubjectPublicKeyInfo in hex",
// kept in a file of the user's own (by default
// $XDG_CONFIG_HOME/WJNet/tls_pins, else ~/.config/WJNet/tls_pins; the key
// "pin_file" of the section "WJNetTls" in "WJNet.ini" names another file).
// A device is named "id:<device ID>" when it is reached by ID through P2P,
// else "addr:<address>:<port>".
//
// To forget a pin (a device whose key was replaced on purpose), delete its
// line from the file, or call tls_pins::forget with its name.
//
// The same file keeps marks of other kinds under names of their own: a
// device that completed an SRP login is "srp:addr:<address or ID>:<port>"
// (its value "1"); such a device is never again logged in without SRP.
// Deleting the line (or forget with that name) lets a device that was
// replaced by one without SRP log in again.
//
// Thread-safe: one process-wide mutex guards the path and every file access.
#include <string>

namespace wj {
namespace tls_pins {

enum result {
    pinned_now,  // first contact: the key is now pinned
    matched,     // the pinned key
    changed,     // another key than the pinned one: refuse the peer
    unusable,    // a name that cannot be stored (tab or line break): refuse
};

// Compares the key's hash with the pin of name, pinning it at first contact.
// When the file cannot be written the key is accepted unpinned (pinned_now).
result check(const std::string& name, const std::string& key_sha256_hex);
// Whether a line of name is kept (any value).
bool marked(const std::string& name);
// Keeps name with value (replacing one kept); false when the name cannot be
// stored or the file not written.
bool mark(const std::string& name, const std::string& value);
// Removes the pin of name; false when none was kept.
bool forget(const std::string& name);
// Returns once every change made so far is in the file.
void flush();
// The pin file in use; set_path("") returns to the default.
std::string path();
void set_path(const std::string& file);

}  // namespace tls_pins
}  // namespace wj
