// Makes the seeds of fuzz_play_sound from the media fixtures: G.711 (A-law,
// mu-law) and G.726 (16, 24, 32 kbit/s) sound as a device sends it, in
// frames of packs with and without their pack heads, after the byte of
// options that the target reads first (its head comment).
// Usage: wj_make_sound_seeds FIXTURE_DIR OUTDIR
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FrameBuilder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string& path)
{
    Bytes out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

struct Seed {
    const char* name;
    const char* fixture;
    uint8_t codec;
    size_t per_frame;  // coded bytes of a frame
    uint16_t pack_len;
    bool heads;
    uint8_t options;
};

// Four frames of the fixture's sound, each padded to 8 as stored.
Bytes seed_bytes(const Seed& s, const Bytes& coded)
{
    Bytes out{s.options};
    for (uint32_t no = 0; no < 4 && (no + 1) * s.per_frame <= coded.size(); ++no) {
        wjkit::AudioFrameSpec spec;
        spec.codec = s.codec;
        spec.frame_no = no;
        spec.time = 1700000000000000ull + 40000ull * no;
        // The application decoder reads its PCM bytes from the low 16 bits
        // (two a G.711 byte: 640 for a frame of 320) and fails at bit 31:
        // the time goes above them.
        spec.pts = ((40000ull * no) << 32) | (s.per_frame * 2);
        spec.pack_len = s.pack_len;
        spec.pack_heads = s.heads;
        Bytes frame = wjkit::MakeAudioFrame(spec, coded.data() + no * s.per_frame, s.per_frame);
        frame.resize((frame.size() + 7) & ~size_t(7), 0);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: wj_make_sound_seeds FIXTURE_DIR OUTDIR\n");
        return 2;
    }
    const std::string fixtures = argv[1], out = argv[2];
    ::mkdir(out.c_str(), 0755);
    // Options: 0 none, 1 a PCM callback that takes the PCM, 3 one that lets
    // it be played too, 8 an application decoder.
    const Seed seeds[] = {
        {"alaw_heads", "alaw.raw", WJ_ACODEC_G711A, 320, 164, true, 0},
        {"alaw_bare", "alaw.raw", WJ_ACODEC_G711A, 320, 160, false, 0},
        {"mulaw_heads_pcm", "mulaw.raw", WJ_ACODEC_G711U, 320, 164, true, 1},
        {"mulaw_bare_pcm_played", "mulaw.raw", WJ_ACODEC_G711U, 320, 160, false, 3},
        {"alaw_heads_decoder", "alaw.raw", WJ_ACODEC_G711A, 320, 164, true, 8},
        {"g726_16_heads", "g726_16.g726", WJ_ACODEC_G726_16, 80, 44, true, 0},
        {"g726_16_bare", "g726_16.g726", WJ_ACODEC_G726_16, 80, 40, false, 0},
        {"g726_24_heads", "g726_24.g726", WJ_ACODEC_G726_24, 120, 64, true, 0},
        {"g726_24_bare", "g726_24.g726", WJ_ACODEC_G726_24, 120, 60, false, 1},
        {"g726_32_heads", "g726_32.g726", WJ_ACODEC_G726_32, 160, 84, true, 3},
        {"g726_32_bare", "g726_32.g726", WJ_ACODEC_G726_32, 160, 80, false, 0},
    };
    for (const Seed& s : seeds) {
        const Bytes coded = read_file(fixtures + "/" + s.fixture);
        const Bytes bytes = seed_bytes(s, coded);
        if (coded.empty() || bytes.size() < 2) {
            std::fprintf(stderr, "wj_make_sound_seeds: no sound in %s\n", s.fixture);
            return 1;
        }
        FILE* f = std::fopen((out + "/" + s.name).c_str(), "wb");
        const bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (!f || std::fclose(f) != 0 || !ok) {
            std::fprintf(stderr, "wj_make_sound_seeds: cannot write %s\n", s.name);
            return 1;
        }
    }
    return 0;
}
