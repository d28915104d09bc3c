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
// Removes the pin of name; false when none was kept.
bool forget(const std::string& name);
// The pin file in use; set_path("") returns to the default.
std::string path();
void set_path(const std::string& file);

}  // namespace tls_pins
}  // namespace wj
