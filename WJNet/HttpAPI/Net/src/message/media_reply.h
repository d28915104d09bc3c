#pragma once
// The decoders of the replies to the pending requests of the binary
// connection: pure functions over a reply body, every size word checked
// against the bytes that hold it before it is used. The callbacks receive
// records that live only during the call.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace WJNetNS {

// The request code 524 keeps the device's size words.
constexpr uint32_t kKeepSizeWords = 524;

// Records of the device's record size (the first u32 of the data) handed
// out one by one at size R (28, 48 or 12): a shorter record is zero-padded
// to R, every record's first u32 set to R; then each(null) marks the end.
// Data shorter than a size word, or a record size of 0, gives only the end
// mark.
void split_records(const uint8_t* data, std::size_t length, std::size_t R,
                   const std::function<void(const void* record)>& each);

// All records of an answer at once, each at size R (28, 48 or 12): the
// device's records (size = the first u32 of the data, count = length /
// size) copied to a stride of R, a shorter record zero-padded and a longer
// one cut, every record's first u32 set to R; then deliver(records, count).
// deliver(null, 0) when the data holds no whole record (shorter than a
// size word, a record size of 0 or above the length).
void normalised_array(const uint8_t* data, std::size_t length, std::size_t R,
                      const std::function<void(const void* records, unsigned count)>& deliver);

// The parameter reply {u32 d = length - 4, block with its own u32 size,
// optional u32 list bytes, entries {u32 s, element of s bytes beginning
// with its own u32 m <= s}}. block (when set) gets the block sized to
// param_size (zero-padded, first u32 = param_size unless keep_size_words);
// element (when set) each element sized to element_size. False for any
// violation (callbacks may have run for the parts before it).
bool parse_param_reply(const uint8_t* body, std::size_t length, uint32_t param_size, uint32_t element_size,
                       bool keep_size_words, const std::function<void(const void* block, uint32_t size)>& block,
                       const std::function<void(const void* element)>& element);

// The temporary-parameter reply (not raw). With a destination (dest set,
// at least param_size bytes, dest_size at most: the param_size block, then,
// read only when the reply holds more than the block, a u32 capacity word
// and that many bytes of room): the first u32 c is the block length (1 to
// param_size), the block follows, and what follows the block goes behind
// the capacity word, at most capacity bytes (and never past dest_size).
// Without a destination: c must divide the length; the block starts at
// the body. The block goes, sized to param_size, to dest or block; each
// record after it (own u32 size within the body) sized to element_size to
// element. An empty body succeeds.
bool parse_temporary_reply(const uint8_t* body, std::size_t length, uint8_t* dest, std::size_t dest_size,
                           uint32_t param_size, uint32_t element_size,
                           const std::function<void(const void* block)>& block,
                           const std::function<void(const void* element)>& element);

// The remote-test reply of sub command 723: {u32, section with its own
// u32 length, u32 total, chunks {u32 c, record of c bytes whose first u32
// L <= c is its own length}}; the L-byte records joined into out. False
// when a length does not fit the chunk or the body (out is then empty).
bool join_remote_test_chunks(const uint8_t* body, std::size_t length, std::vector<uint8_t>& out);

}  // namespace WJNetNS
