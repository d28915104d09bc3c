#pragma once
// The local file of a device snapshot, for the blocking snapshot and the
// background capture alike: the file exists only whole.
//
// Threads: none of its own; runs on its caller's thread.
#include <cstdint>
#include <string>
#include <vector>

namespace wj {
namespace exchange {

// Writes the picture to path (made anew, or truncated): true once every
// byte was written, flushed and the file closed without an error. A file
// that is not whole is removed again.
bool write_snapshot(const std::string& path, const std::vector<uint8_t>& picture);

}  // namespace exchange
}  // namespace wj
