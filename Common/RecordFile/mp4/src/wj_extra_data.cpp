/*
 * Finds Annex-B start codes and rewrites frame payloads. The convert_* functions copy a frame
 * head, put a four-byte start code before each NAL unit in the destination, and zero the tail up
 * to a fill limit. write_standard_frame chooses that rewrite for Annex-B frames that do not
 * already begin with 00 00 00 01, and writes the result through the record file's scratch frame.
 * The two wj_write_* functions swap between four-byte start codes and four-byte big-endian lengths
 * in place.
 */
#include "wj_extra_data.h"

#include <cstring>

#include "../../BaseRecordFile.h"

namespace {

// Reads p[0..2], so the caller must keep p at least three bytes before the end.
inline bool is_start_code3(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// A three-byte start code found after `from`, taken whole when it is the
// tail of a four-byte one.
const uint8_t* find_startcode_whole(const uint8_t* from, const uint8_t* end)
{
    const uint8_t* q = avc_find_startcode(from, end);
    // The q > from test keeps the step back from going before from. When a four-byte code sits at
    // from, the search finds 00 00 01 at from + 1 and this step moves it back to from.
    if (q > from && q < end && q[-1] == 0)
        --q;
    return q;
}

}  // namespace

const uint8_t* avc_find_startcode(const uint8_t* p, const uint8_t* end)
{
    // Fewer than four bytes cannot hold a start code that has a byte after it.
    if (!p || end - p <= 3)
        return end;
    // Up to three bytes until p is word aligned.
    while ((reinterpret_cast<uintptr_t>(p) & 3) && end - p > 3) {
        if (is_start_code3(p))
            return p;
        ++p;
    }
    // A word at a time; bytes are looked at only when the word holds a zero.
    while (end - p > 6) {
        uint32_t x;
        std::memcpy(&x, p, 4);
        // This is nonzero exactly when some byte of the word is zero, so words with no zero byte
        // are passed over without looking at their bytes.
        if ((x - 0x01010101u) & ~x & 0x80808080u) {
            // Any 00 00 01 that starts in p..p+3 has one of its two zeros at p[1] or p[3]. Those
            // two bytes are enough to choose which offsets to test. The tests read up to p[5],
            // hence the earlier limit of end - p > 6.
            if (p[1] == 0) {
                if (p[0] == 0 && p[2] == 1)
                    return p;
                if (p[2] == 0 && p[3] == 1)
                    return p + 1;
            }
            if (p[3] == 0) {
                if (p[2] == 0 && p[4] == 1)
                    return p + 2;
                if (p[4] == 0 && p[5] == 1)
                    return p + 3;
            }
        }
        p += 4;
    }
    // The last few bytes are checked one at a time.
    while (end - p > 3) {
        if (is_start_code3(p))
            return p;
        ++p;
    }
    return end;
}

const uint8_t* kmp_avc_find_startcode(const uint8_t* p, const uint8_t* end)
{
    static const uint8_t pattern[4] = {0, 0, 0, 1};
    // On a mismatch after 00 00 00, the last two zeros still match the pattern's start, so
    // matching resumes at i = 2. For 00 00 00 00 01 this returns p + 1. At other positions, a
    // mismatched byte is not zero, so matching restarts after it.
    static const int table[4] = {-1, -1, -1, 2};
    if (!p || p >= end)
        return end;
    const long long n = end - p;
    int i = 0;
    long long j = 0;
    while (i < 4 && j < n) {
        if (p[j] == pattern[i]) {
            ++i;
            ++j;
        } else {
            int k = table[i];
            if (k == -1) {
                i = 0;
                ++j;
            } else {
                i = k;
            }
        }
    }
    // j points just past the 01, so the code begins four bytes earlier.
    return i == 4 ? p + j - 4 : end;
}

int convert_to_standard_frame_bounded(__WJ_FRAME_S__* dst, long long capacity, long long zero_fill_end,
                                      const __WJ_FRAME_S__* src)
{
    if (!dst || !src || capacity < WJ_FRAME_HEAD_LEN || zero_fill_end <= 0)
        return -1;
    uint8_t* const base = reinterpret_cast<uint8_t*>(dst);
    const uint8_t* const s = wj_frame_payload(src);
    // The payload is taken to be FrameSize bytes long.
    const uint8_t* const end = s + src->FrameSize;

    std::memcpy(dst, src, WJ_FRAME_HEAD_LEN);
    uint8_t* o = base + WJ_FRAME_HEAD_LEN;
    const uint8_t* const o_end = base + capacity;

    // Bytes ahead of the first start code are dropped.
    const uint8_t* q = find_startcode_whole(s, end);
    bool any = false;
    for (;;) {
        // This skips the start code's zeros up to its 01. A zero just before a four-byte code
        // stays with the previous unit, because find_startcode_whole claims only one leading zero.
        while (q < end && *q == 0)
            ++q;
        if (q < end)
            ++q;  // the 01 that ends the start code
        if (q >= end)
            break;
        // For 00 00 01 65 AA 00 00 01 41 BB, the units 65 AA and 41 BB each get a start code of 00
        // 00 00 01, and the payload grows from 10 to 12 bytes.
        const uint8_t* p = find_startcode_whole(q, end);
        const long long nal = p - q;
        // Each unit needs its own length plus 4 bytes of room in dst.
        if (o_end - o < nal + 4)
            return -1;
        o[0] = 0;
        o[1] = 0;
        o[2] = 0;
        o[3] = 1;
        std::memcpy(o + 4, q, static_cast<size_t>(nal));
        o += nal + 4;
        q = p;
        any = true;
    }

    // Without any start code the payload is copied as it is, and FrameSize stays the value copied
    // with the head.
    if (any) {
        dst->FrameSize = static_cast<uint32_t>(o - (base + WJ_FRAME_HEAD_LEN));
    } else {
        if (o_end - o < static_cast<long long>(src->FrameSize))
            return -1;
        std::memcpy(o, s, src->FrameSize);
        o += src->FrameSize;
    }

    // The fill limit is measured from the start of dst, head included, and is capped at capacity.
    uint8_t* const fill_end = base + (zero_fill_end < capacity ? zero_fill_end : capacity);
    if (o < fill_end)
        std::memset(o, 0, static_cast<size_t>(fill_end - o));
    return 0;
}

int convert_to_standard_frame_within(__WJ_FRAME_S__* dst, long long capacity, long long zero_fill_end,
                                     const __WJ_FRAME_S__* src, long long max_payload)
{
    if (!dst || !src)
        return -1;
    const int r = convert_to_standard_frame_bounded(dst, capacity, zero_fill_end, src);
    // The full rewrite is kept when it fits max_payload. It is also returned when the fallback
    // cannot help: the source is already over max_payload, or the arguments are ones the bounded
    // call rejects.
    if ((r == 0 && static_cast<long long>(dst->FrameSize) <= max_payload) ||
        static_cast<long long>(src->FrameSize) > max_payload || capacity < WJ_FRAME_HEAD_LEN || zero_fill_end <= 0)
        return r;
    // Every start code in four-byte form makes the payload too long (or
    // does not fit dst): the first one alone in that form.
    uint8_t* const base = reinterpret_cast<uint8_t*>(dst);
    const uint8_t* const s = wj_frame_payload(src);
    const uint8_t* const end = s + src->FrameSize;
    const uint8_t* q = find_startcode_whole(s, end);
    while (q < end && *q == 0)
        ++q;
    if (q < end)
        ++q;  // the 01 that ends the start code
    // For a source payload of 00 00 01 followed by 100 bytes, this gives 4 + 100 = 104.
    const long long payload = 4 + (end - q);
    // If there is no start code, or even the one-code form would not fit, the full rewrite's
    // result stands.
    if (q >= end || payload > max_payload || WJ_FRAME_HEAD_LEN + payload > capacity)
        return r;
    std::memcpy(dst, src, WJ_FRAME_HEAD_LEN);
    uint8_t* o = base + WJ_FRAME_HEAD_LEN;
    o[0] = 0;
    o[1] = 0;
    o[2] = 0;
    o[3] = 1;
    std::memcpy(o + 4, q, static_cast<size_t>(end - q));
    dst->FrameSize = static_cast<uint32_t>(payload);
    o += payload;
    uint8_t* const fill_end = base + (zero_fill_end < capacity ? zero_fill_end : capacity);
    if (o < fill_end)
        std::memset(o, 0, static_cast<size_t>(fill_end - o));
    return 0;
}

int convert_to_standard_frame(__WJ_FRAME_S__* dst, int dst_length, const __WJ_FRAME_S__* src)
{
    // dst_length is both the capacity and the fill end, so everything after the payload is zeroed.
    return convert_to_standard_frame_bounded(dst, dst_length, dst_length, src);
}

int write_standard_frame(CBaseRecordFile* file, __WJ_FRAME_S__* frame, int& len)
{
    if (!file || !frame)
        return -1;
    // Frames shorter than 4 bytes, or that fail the magic test, go to WriteFrame as given.
    const bool framed = len >= 4 && wj_frame_has_magic(frame);
    if (framed) {
        // A frame whose head announces more payload than it was given with.
        if (len < WJ_FRAME_HEAD_LEN ||
            WJ_FRAME_HEAD_LEN + static_cast<long long>(frame->FrameSize) > static_cast<long long>(len))
            return -1;
    }
    const uint8_t* payload = wj_frame_payload(frame);
    const bool starts_with_4 = framed && frame->FrameSize >= 4 && payload[0] == 0 && payload[1] == 0 &&
                               payload[2] == 0 && payload[3] == 1;
    // Frames of type WJ_FRAME_A and non-Annex-B codecs are written as given.
    const bool rewrite = framed && !starts_with_4 && wj_is_annexb_codec(frame->EncodeType) &&
                         frame->FrameType != WJ_FRAME_A;
    if (!rewrite)
        return file->WriteFrame(frame, len);

    // Each unit of at least three bytes of start code gets four: the
    // rewrite is at most a third longer than the payload.
    const size_t size = frame->FrameSize;
    // A 300-byte payload asks for the head plus 300 + 100 + 8 bytes.
    __WJ_FRAME_S__* scratch = file->GetScratchFrame(WJ_FRAME_HEAD_LEN + size + size / 3 + 8);
    if (!scratch)
        return -1;
    // The tail is zeroed only up to the caller's original len. The payload is limited so that head
    // plus payload stays within kMaxFrameBytes.
    if (convert_to_standard_frame_within(scratch, static_cast<long long>(file->ScratchFrameBytes()), len, frame,
                                         CBaseRecordFile::kMaxFrameBytes - WJ_FRAME_HEAD_LEN) != 0)
        return -1;
    // len now reports the rewritten length that is passed to WriteFrame.
    len = static_cast<int>(scratch->FrameSize) + WJ_FRAME_HEAD_LEN;
    return file->WriteFrame(scratch, len);
}

int wj_write_annexb_to_mp4(uint8_t* data, int size)
{
    // A search limited to the first four bytes returns data only when data begins with 00 00 00
    // 01.
    if (!data || size < 4 || kmp_avc_find_startcode(data, data + 4) != data)
        return -1;
    uint8_t* const end = data + size;
    uint8_t* pos = data;
    // Each start code is overwritten with the length of the unit that runs to the next four-byte
    // code or to the end. So 00 00 00 01 67 AA BB 00 00 00 01 68 CC becomes lengths 3 and 2.
    // Three-byte codes inside a unit stay part of it.
    while (pos < end) {
        uint8_t* nal = pos + 4;
        uint8_t* next = const_cast<uint8_t*>(kmp_avc_find_startcode(nal, end));
        const uint32_t n = static_cast<uint32_t>(next - nal);
        pos[0] = static_cast<uint8_t>(n >> 24);
        pos[1] = static_cast<uint8_t>(n >> 16);
        pos[2] = static_cast<uint8_t>(n >> 8);
        pos[3] = static_cast<uint8_t>(n);
        pos = next;
    }
    return 0;
}

int wj_write_mp4_to_annexb(uint8_t* data, int size)
{
    if (!data || size < 4)
        return -1;
    if (data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1)
        return 0;
    auto length_at = [data](long long pos) {
        return (uint32_t(data[pos]) << 24) | (uint32_t(data[pos + 1]) << 16) | (uint32_t(data[pos + 2]) << 8) |
               uint32_t(data[pos + 3]);
    };
    // Check that the lengths add up before changing anything.
    long long pos = 0;
    // Each 32-bit length is compared in 64-bit arithmetic, so a huge length fails the check
    // instead of wrapping around.
    while (pos < size) {
        if (size - pos < 4)
            return -1;
        const long long n = length_at(pos);
        if (n > size - pos - 4)
            return -1;
        pos += 4 + n;
    }
    pos = 0;
    while (pos < size) {
        // The length is read before its four bytes are overwritten, since the step to the next
        // field depends on it.
        const long long n = length_at(pos);
        data[pos] = 0;
        data[pos + 1] = 0;
        data[pos + 2] = 0;
        data[pos + 3] = 1;
        pos += 4 + n;
    }
    return 0;
}
