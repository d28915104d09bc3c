#pragma once
// Helpers of the MP4 tests: big-endian fields, a small independent box
// finder, and running the ffmpeg command-line tools.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace mp4test {

using Bytes = std::vector<uint8_t>;

inline uint32_t be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t be64(const uint8_t* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }

// Appends big-endian values to a byte string (expected box bytes).
struct BE {
    Bytes b;
    BE& u8(uint32_t v)
    {
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    BE& u16(uint32_t v) { return u8(v >> 8).u8(v); }
    BE& u24(uint32_t v) { return u8(v >> 16).u16(v); }
    BE& u32(uint32_t v) { return u16(v >> 16).u16(v); }
    BE& u64(uint64_t v) { return u32(static_cast<uint32_t>(v >> 32)).u32(static_cast<uint32_t>(v)); }
    BE& str(const char* s)
    {
        b.insert(b.end(), s, s + std::strlen(s));
        return *this;
    }
    BE& zeros(size_t n)
    {
        b.insert(b.end(), n, 0);
        return *this;
    }
    BE& bytes(const Bytes& v)
    {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
};

struct Box {
    std::string type;
    size_t offset = 0;  // of the header
    uint64_t size = 0;
    size_t header = 8;
};

// Top-level boxes of a file image.
inline std::vector<Box> TopBoxes(const Bytes& f)
{
    std::vector<Box> out;
    size_t at = 0;
    while (at + 8 <= f.size()) {
        Box b;
        b.offset = at;
        b.size = be32(&f[at]);
        b.type.assign(reinterpret_cast<const char*>(&f[at + 4]), 4);
        if (b.size == 1 && at + 16 <= f.size()) {
            b.size = be64(&f[at + 8]);
            b.header = 16;
        }
        if (b.size < 8 || at + b.size > f.size())
            break;
        out.push_back(b);
        at += b.size;
    }
    return out;
}

// The bytes of the first box of a type (found by its type code anywhere
// after offset from), header included; empty when absent.
inline Bytes BoxBytes(const Bytes& f, const char* type, size_t from = 0)
{
    for (size_t i = from + 4; i + 4 <= f.size(); ++i) {
        if (std::memcmp(&f[i], type, 4) != 0)
            continue;
        const uint32_t size = be32(&f[i - 4]);
        if (size >= 8 && i - 4 + size <= f.size())
            return Bytes(f.begin() + static_cast<long>(i - 4), f.begin() + static_cast<long>(i - 4 + size));
    }
    return {};
}

// Every error the ffmpeg command line reports while decoding the whole file.
inline std::string DecodeErrors(const std::string& path)
{
    return wjkit::CommandOutput("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1");
}

inline std::string Probe(const std::string& path, const std::string& what)
{
    return wjkit::CommandOutput("ffprobe -v error " + what + " -of csv=p=0 '" + path + "' 2>&1");
}

}  // namespace mp4test
