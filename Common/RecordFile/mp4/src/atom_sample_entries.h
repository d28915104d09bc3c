#pragma once
// The sample description: "stsd" with one sample entry, the audio entry
// (with "esds" for AAC) and the video entry "avc1"/"hvc1" with its
// configuration record "avcC"/"hvcC", or "mp4v" with "esds" for Motion-JPEG.
#include "atom_basic.h"

class atom_trak;

class atom_stsd : public atom_basic {
public:
    explicit atom_stsd(mp4file* file) : atom_basic(file, "stsd") {}
    void write() override;
    int read(int64_t payload_size, atom_trak* track) override;
};

// Audio sample entry; its type stays empty, the format code comes from the codec.
class atom_audio : public atom_basic {
public:
    atom_audio(mp4file* file, atom_trak* trak) : atom_basic(file, nullptr), m_trak(trak) {}
    void write() override;
    // The four format bytes of a codec value.
    static void format_code(int codec, uint8_t out[4]);

private:
    atom_trak* m_trak;
};

// Video sample entry of a type: "avc1", "hvc1", or "mp4v" (Motion-JPEG,
// described by an "esds" child naming JPEG).
class atom_video : public atom_basic {
public:
    atom_video(mp4file* file, atom_trak* trak, const char* type) : atom_basic(file, type), m_trak(trak) {}
    void write() override;

private:
    atom_trak* m_trak;
};

// "avcC" or "hvcC" from the track's first-key-frame copy; left out of the
// file (own length 0) when no record can be built.
class atom_avcC : public atom_basic {
public:
    atom_avcC(mp4file* file, atom_trak* trak) : atom_basic(file, "avcC"), m_trak(trak) {}
    void write() override;

private:
    atom_trak* m_trak;
};

class atom_hvcC : public atom_basic {
public:
    atom_hvcC(mp4file* file, atom_trak* trak) : atom_basic(file, "hvcC"), m_trak(trak) {}
    void write() override;

private:
    atom_trak* m_trak;
};

class atom_esds : public atom_basic {
public:
    // Object types of the decoder configuration written.
    static constexpr uint8_t kObjectAac = 0x40;
    static constexpr uint8_t kObjectJpeg = 0x6C;

    atom_esds(mp4file* file, atom_trak* trak = nullptr, uint8_t object_type = kObjectAac)
        : atom_basic(file, "esds"), m_trak(trak), m_object_type(object_type) {}
    void write() override;
    // Parses an "esds" payload held in memory into the track.
    static int parse(const uint8_t* data, size_t size, atom_trak* track);
    // The DecoderConfigDescriptor's object type of an "esds" payload, or -1.
    static int object_type_of(const uint8_t* data, size_t size);
    int read(int64_t payload_size, atom_trak* track) override;

    // The two AudioSpecificConfig bytes of an ADTS header; false when the
    // bytes are no usable ADTS header.
    static bool config_from_adts(const uint8_t* adts, size_t n, uint8_t out[2]);

private:
    atom_trak* m_trak;
    uint8_t m_object_type;
};

// What an AudioSpecificConfig (ISO/IEC 14496-3) says.
struct mp4_audio_config {
    int object_type = 0;
    int sampling_index = 0;
    int sample_rate = 0;
    int chan_config = 0;
    int channels = 0;
    int sbr = -1;
    int ps = -1;
    int ext_object_type = 0;
    int ext_sampling_index = 0;
    int ext_sample_rate = 0;
};
// 0, or -1 when the configuration cannot be parsed.
int mp4_parse_audio_config(const uint8_t* data, size_t size, mp4_audio_config& c);
