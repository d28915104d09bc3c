/*
 * Splits Annex-B H.264/H.265 and Motion-JPEG byte streams into access units, and reads or writes
 * whole files as byte vectors. For NAL streams, FindNals first locates every start code, Classify
 * then reads each NAL's header, and SplitStream groups the NALs into units from those results.
 * Motion-JPEG is cut at each picture's start marker instead.
 */
#include "AnnexB.h"

#include <cstdio>

namespace wjkit {

namespace {

// A start code can be three or four bytes long; start also covers the leading zero of a four-byte
// code, so that zero stays with its own NAL.
struct Nal {
    size_t start;    // first byte of the start code
    size_t payload;  // first byte after the start code
};

// A match at i skips the rest of the code (i += 2 plus ++i). For example, 00 00 00 01 65 matches
// at i=1 and gives start 0 and payload 4.
std::vector<Nal> FindNals(const std::vector<uint8_t>& s)
{
    std::vector<Nal> nals;
    for (size_t i = 0; i + 3 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            size_t start = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
            nals.push_back({start, i + 3});
            i += 2;
        }
    }
    return nals;
}

// Whether this NAL begins a new access unit once the current one holds a
// picture, and whether it is a picture slice at all.
void Classify(const std::vector<uint8_t>& s, size_t p, StreamKind kind, bool& vcl, bool& first_slice,
              bool& starts_au, bool& key)
{
    // Reset first, so a NAL whose start code ends the stream, and so has no header byte, reads as
    // nothing at all.
    vcl = first_slice = starts_au = key = false;
    if (p >= s.size())
        return;
    if (kind == StreamKind::H264) {
        // The H.264 type is the low five bits of the header. For a slice, the top bit of the next
        // byte is set only when first_mb_in_slice is 0, that is, when the slice is the first of a
        // picture.
        const int type = s[p] & 0x1f;
        vcl = type >= 1 && type <= 5;
        key = type == 5;
        first_slice = vcl && p + 1 < s.size() && (s[p + 1] & 0x80);
        starts_au = (type >= 6 && type <= 9) || (type >= 14 && type <= 18);
    } else {
        // The H.265 type is the six bits after the forbidden bit. Byte p+2 follows the two-byte
        // header, and its top bit is first_slice_segment_in_pic_flag.
        const int type = (s[p] >> 1) & 0x3f;
        vcl = type <= 31;
        key = type >= 16 && type <= 21;
        first_slice = vcl && p + 2 < s.size() && (s[p + 2] & 0x80);
        starts_au = (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) ||
                    (type >= 48 && type <= 55);
    }
}

// A picture begins at FF D8 FF, the start-of-image marker followed by another marker. It runs to
// the next such start or to the end of the stream. Bytes before the first start are dropped.
std::vector<AccessUnit> SplitJpeg(const std::vector<uint8_t>& s)
{
    std::vector<AccessUnit> units;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < s.size(); ++i)
        if (s[i] == 0xFF && s[i + 1] == 0xD8 && s[i + 2] == 0xFF)
            starts.push_back(i);
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        AccessUnit u;
        u.data.assign(s.begin() + static_cast<long>(starts[k]), s.begin() + static_cast<long>(end));
        u.key = true;
        units.push_back(std::move(u));
    }
    return units;
}

}  // namespace

// Each NAL keeps its bytes up to the next NAL's start. A unit is closed only once it holds a
// slice, so parameter sets and SEI before a picture travel with that picture. Bytes before the
// first start code, and trailing NALs with no slice, are dropped.
std::vector<AccessUnit> SplitStream(const std::vector<uint8_t>& s, StreamKind kind)
{
    if (kind == StreamKind::MJPEG)
        return SplitJpeg(s);
    std::vector<AccessUnit> units;
    std::vector<Nal> nals = FindNals(s);
    AccessUnit cur;
    bool cur_has_vcl = false;
    for (size_t k = 0; k < nals.size(); ++k) {
        bool vcl, first_slice, starts_au, key;
        Classify(s, nals[k].payload, kind, vcl, first_slice, starts_au, key);
        // Example: SPS, PPS, first IDR slice, second slice, SEI, first slice. The SEI closes the
        // first unit, and the second unit then begins with the SEI.
        if (cur_has_vcl && (starts_au || (vcl && first_slice))) {
            units.push_back(std::move(cur));
            cur = AccessUnit();
            cur_has_vcl = false;
        }
        size_t end = k + 1 < nals.size() ? nals[k + 1].start : s.size();
        cur.data.insert(cur.data.end(), s.begin() + static_cast<long>(nals[k].start),
                        s.begin() + static_cast<long>(end));
        if (vcl) {
            cur_has_vcl = true;
            cur.key = cur.key || key;
        }
    }
    if (cur_has_vcl)
        units.push_back(std::move(cur));
    return units;
}

// An unopenable file gives an empty vector, the same as an empty file. A read error ends the loop
// without any report.
std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::vector<uint8_t> data;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return data;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
        data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    return data;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // Close is checked as well, because buffered bytes are flushed there, and a write that fails
    // for lack of space may only fail at that point.
    return std::fclose(f) == 0 && ok;
}

}  // namespace wjkit
