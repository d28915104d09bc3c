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

// Writes the picture to a new file beside path and puts it in place once
// every byte was written, flushed to the disk and the file closed without
// an error (true); a whole picture replaces an older file of the path
// (taking its permissions). A file that is not whole is removed again and
// an older file of the path stays as it was, as does one that may not be
// written.
bool write_snapshot(const std::string& path, const std::vector<uint8_t>& picture);

}  // namespace exchange
}  // namespace wj
