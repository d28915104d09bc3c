/*
 * Finds samples that were written without an index. Each sample follows a record that holds a tag,
 * the sample's byte count and a copy of its frame head. mp4_put_sample_record writes one such
 * record, and mp4_sample_record_at tests whether one lies at an offset. mp4_recover_samples walks
 * the records back to back and adds each sample to the read list and heads of the audio or video
 * track.
 */
#include "mp4_recovery.h"

#include <cstring>

#include "../../WJFrame.h"
#include "atom_trak.h"
#include "mp4_bytes.h"
#include "mp4file.h"

namespace {

const char kTag[4] = {'W', 'J', 's', 'r'};

struct record_view {
    uint32_t size = 0;
    const uint8_t* item = nullptr;
};

bool parse(const uint8_t* bytes, record_view& out)
{
    // A record counts only when the tag matches, the copied frame head carries its magic, and its
    // type is I, P, V or A.
    if (std::memcmp(bytes, kTag, 4) != 0)
        return false;
    __WJ_FRAME_S__ h;
    std::memcpy(&h, bytes + 8, WJ_FRAME_HEAD_LEN);
    if (!wj_frame_has_magic(&h))
        return false;
    if (h.FrameType != WJ_FRAME_I && h.FrameType != WJ_FRAME_P && h.FrameType != WJ_FRAME_V &&
        h.FrameType != WJ_FRAME_A)
        return false;
    out.size = mp4_get_u32(bytes + 4);
    out.item = bytes + 8;
    return true;
}

}  // namespace

void mp4_put_sample_record(uint8_t* out, uint32_t size, const uint8_t* item)
{
    std::memcpy(out, kTag, 4);
    mp4_put_u32(out + 4, size);
    std::memcpy(out + 8, item, atom_trak::kHeadRecordBytes);
}

bool mp4_sample_record_at(mp4file* file, int64_t offset)
{
    uint8_t bytes[kMp4SampleRecordBytes];
    record_view r;
    return file && offset >= 0 && file->fseek(offset, SEEK_SET) == 0 && file->read(bytes, sizeof(bytes)) == 1 &&
           parse(bytes, r);
}

uint64_t mp4_recover_samples(mp4file* file, int64_t start, int64_t end, atom_trak* video, atom_trak* audio)
{
    if (!file || !video || !audio || start < 0 || end < start)
        return 0;
    uint64_t found = 0;
    int64_t at = start;
    while (end - at >= kMp4SampleRecordBytes) {
        uint8_t bytes[kMp4SampleRecordBytes];
        record_view r;
        if (file->fseek(at, SEEK_SET) != 0 || file->read(bytes, sizeof(bytes)) != 1 || !parse(bytes, r))
            break;
        const int64_t sample = at + kMp4SampleRecordBytes;
        // The size must fit both the bytes left before end and the int32_t field it is stored in.
        if (r.size > static_cast<uint64_t>(end - sample) || r.size > INT32_MAX)
            break;  // cut short: the writer stopped inside it
        __WJ_FRAME_S__ h;
        std::memcpy(&h, r.item, WJ_FRAME_HEAD_LEN);
        atom_trak* t = h.FrameType == WJ_FRAME_A ? audio : video;
        mp4_sample_read s;
        s.frame_type = h.FrameType == WJ_FRAME_A ? 'A' : h.FrameType == WJ_FRAME_P ? 'P' : 'I';
        s.size = static_cast<int32_t>(r.size);
        s.offset = static_cast<uint64_t>(sample);
        t->m_read_samples.push_back(s);
        t->m_heads.insert(t->m_heads.end(), r.item, r.item + atom_trak::kHeadRecordBytes);
        ++found;
        // The next record starts right after this sample's bytes.
        at = sample + static_cast<int64_t>(r.size);
    }
    return found;
}
