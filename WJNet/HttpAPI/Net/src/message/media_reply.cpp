/*
 * Turns reply bodies of the binary connection into records at the caller's sizes. Each device
 * record is copied into a local buffer resized to the caller's record size, and its first u32 is
 * usually rewritten to that size. Callbacks see that buffer only during the call. The record
 * splitters handle flat lists, the two parameter parsers walk nested size-prefixed sections, and
 * the remote-test joiner concatenates chunk records, checking each length word against the bytes
 * that remain.
 */
#include "HttpAPI/Net/src/message/media_reply.h"

#include <algorithm>
#include <cstring>

#include "HttpAPI/Net/src/message/MsgHeadWrap.h"

namespace WJNetNS {

using wjmsg::get_u32;
using wjmsg::put_u32;

namespace {

// A copy of n bytes, zero-padded to size (never cut below n), whose first
// u32 becomes size unless keep is set or the copy holds no whole word.
std::vector<uint8_t> sized_copy(const uint8_t* p, std::size_t n, std::size_t size, bool keep)
{
    // The copy is never shorter than n. With n = 20 and size = 28 it is 28 bytes, the last 8 zero;
    // with n = 36 it stays 36 bytes and only its first word changes.
    std::vector<uint8_t> out(std::max(n, size), 0);
    if (n)
        std::memcpy(out.data(), p, n);
    // When n and size are both below 4 there is no whole word to rewrite, so the bytes stay as
    // copied.
    if (!keep && out.size() >= 4)
        put_u32(out.data(), static_cast<uint32_t>(size));
    return out;
}

}  // namespace

void split_records(const uint8_t* data, std::size_t length, std::size_t R,
                   const std::function<void(const void*)>& each)
{
    // The record size comes from the first record's own size word; data too short to hold that
    // word counts as size 0.
    const std::size_t b = length >= 4 ? get_u32(data) : 0;
    if (b != 0) {
        // A trailing partial record is dropped: length 60 with b = 28 gives two records and
        // ignores 4 bytes, and b above the length gives none.
        const std::size_t count = length / b;
        for (std::size_t i = 0; i < count; ++i) {
            // A device record longer than R is passed whole, not cut, but its first word still
            // reads R.
            const std::vector<uint8_t> record = sized_copy(data + i * b, b, R, false);
            each(record.data());
        }
    }
    // The end mark goes out on every path, also when no record did.
    each(nullptr);
}

void normalised_array(const uint8_t* data, std::size_t length, std::size_t R,
                      const std::function<void(const void*, unsigned)>& deliver)
{
    const std::size_t b = length >= 4 ? get_u32(data) : 0;
    // R below 4 leaves no room for the size word that put_u32 writes into each slot.
    if (b == 0 || b > length || R < 4) {
        deliver(nullptr, 0);
        return;
    }
    const std::size_t count = length / b;
    std::vector<uint8_t> out(count * R, 0);
    for (std::size_t i = 0; i < count; ++i) {
        uint8_t* to = out.data() + i * R;
        // The zero-filled vector pads a shorter record and min cuts a longer one: b = 36 into R =
        // 28 drops each record's last 8 bytes.
        std::memcpy(to, data + i * b, std::min(b, R));
        put_u32(to, static_cast<uint32_t>(R));
    }
    deliver(out.data(), static_cast<unsigned>(count));
}

bool parse_param_reply(const uint8_t* body, std::size_t length, uint32_t param_size, uint32_t element_size,
                       bool keep_size_words, const std::function<void(const void*, uint32_t)>& block,
                       const std::function<void(const void*)>& element)
{
    if (!body || length <= 4)
        return false;
    const std::size_t d = get_u32(body);
    // d counts every byte after itself, so it must equal length - 4 exactly; a length of at least
    // 8 leaves room for the block's size word.
    if (d == 0 || d + 4 != length || length < 8)
        return false;
    const std::size_t n = get_u32(body + 4);
    // n includes the block's own size word, so 4 is the smallest block and the block must end
    // inside the body.
    if (n < 4 || n > length - 4)
        return false;
    if (block) {
        const std::vector<uint8_t> copy = sized_copy(body + 4, n, param_size, keep_size_words);
        block(copy.data(), param_size);
    }
    std::size_t pos = 4 + n;
    if (!element || pos >= length)
        return true;
    if (length - pos < 4)
        return false;
    const std::size_t e = get_u32(body + pos);
    pos += 4;
    // e bounds the list, and the entries are read only up to pos + e; any bytes after that are
    // ignored.
    if (e > length - pos)
        return false;
    const std::size_t end = pos + e;
    while (pos < end) {
        if (end - pos < 4)
            return false;
        const std::size_t s = get_u32(body + pos);
        pos += 4;
        // s is the entry's byte count behind its size word. The element's own m may be smaller,
        // and pos += s then skips the rest of the entry.
        if (s < 4 || s > end - pos)
            return false;
        const std::size_t m = get_u32(body + pos);
        if (m > s || m < 4)
            return false;
        const std::vector<uint8_t> copy = sized_copy(body + pos, m, element_size, keep_size_words);
        element(copy.data());
        pos += s;
    }
    return true;
}

bool parse_temporary_reply(const uint8_t* body, std::size_t length, uint8_t* dest, std::size_t dest_size,
                           uint32_t param_size, uint32_t element_size,
                           const std::function<void(const void*)>& block,
                           const std::function<void(const void*)>& element)
{
    if (!body || length == 0)
        return true;
    if (length < 4)
        return false;
    const std::size_t c = get_u32(body);
    std::size_t at = 0;
    if (dest) {
        // With a destination, the block follows the c word and must fit both the body and
        // param_size, so the padded copy is exactly param_size bytes.
        if (c == 0 || c > param_size || c > length - 4 || dest_size < param_size)
            return false;
        at = 4;
    } else {
        // Without a destination, the block starts at the body and c counts the word itself: length
        // 96 with c = 32 passes, but with c = 40 it fails.
        if (c == 0 || length % c != 0)
            return false;
    }
    const std::vector<uint8_t> copy = sized_copy(body + at, c, param_size, false);
    std::size_t pos = at + c;
    if (dest) {
        std::memcpy(dest, copy.data(), param_size);
        // What follows the block goes behind the capacity word that follows
        // the block in the destination, as far as that word and the
        // destination allow.
        if (pos < length && dest_size >= static_cast<std::size_t>(param_size) + 4) {
            // The capacity word is read from the caller's destination, not from the reply.
            const std::size_t capacity = get_u32(dest + param_size);
            const std::size_t room = std::min(capacity, dest_size - param_size - 4);
            const std::size_t n = std::min(length - pos, room);
            std::memcpy(dest + param_size + 4, body + pos, n);
        }
    } else if (block) {
        block(copy.data());
    }
    if (!element)
        return true;
    while (pos < length) {
        if (length - pos < 4)
            return false;
        const std::size_t r = get_u32(body + pos);
        // Each record's size includes its own word, so 4 is the smallest size and pos always
        // advances.
        if (r < 4 || r > length - pos)
            return false;
        const std::vector<uint8_t> e = sized_copy(body + pos, r, element_size, false);
        element(e.data());
        pos += r;
    }
    return true;
}

bool join_remote_test_chunks(const uint8_t* body, std::size_t length, std::vector<uint8_t>& out)
{
    out.clear();
    std::size_t pos = 4;
    if (!body || length < pos + 4)
        return false;
    // The section's length counts its own word, and the section is skipped whole.
    const std::size_t section = get_u32(body + pos);
    if (section < 4 || section > length - pos)
        return false;
    pos += section;
    if (length - pos < 4)
        return false;
    pos += 4;  // total
    while (pos < length) {
        // One to three leftover bytes end the loop, and the final check then fails.
        if (length - pos < 4)
            break;
        const std::size_t c = get_u32(body + pos);
        pos += 4;
        if (c < 4 || c > length - pos) {
            out.clear();
            return false;
        }
        // The L bytes from the record's start are joined, including its own length word; the rest
        // of the c-byte chunk is skipped.
        const std::size_t L = get_u32(body + pos);
        if (L > c) {
            out.clear();
            return false;
        }
        out.insert(out.end(), body + pos, body + pos + L);
        pos += c;
    }
    if (pos != length) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace WJNetNS
