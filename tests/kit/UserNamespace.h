#pragma once
// Entering a user namespace of one's own (with other namespaces asked for
// beside it), in which the user is root of the new namespaces: what the
// test children that make a private network or a small disk start with.
// Needs a single thread; no privileges where user namespaces are allowed.
#include <string>

namespace wjkit {

// unshare(CLONE_NEWUSER | flags) and this user mapped to root; false with
// the reason in *why.
bool EnterUserNamespace(int flags, std::string* why);

// "what: the text of errno".
std::string ErrnoText(const char* what);

}  // namespace wjkit
