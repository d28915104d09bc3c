/*
 * Turns an MP4 file into private frames, each a head record followed by its payload, taken from
 * the writer's own files or from fragmented files. open() parses the box tree, picks the video and
 * audio tracks, then gets per-sample heads from the 'free' box records, rebuilds a damaged own
 * file from the sample records in 'mdat', or takes a fragment sample list and builds heads for it.
 * ReadFrame interleaves both tracks by file offset and passes over damaged samples; the seek calls
 * move the per-track cursors. An own-file seek may go through a reference 'I' frame delivered
 * decode-only before the wanted 'V' frame.
 */
#include "mp4_demuxer.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "../../BaseRecordFile.h"
#include "../../WJFrame.h"
#include "atom_containers.h"
#include "atom_free.h"
#include "atom_sample_tables.h"
#include "atom_trak.h"
#include "mp4_bytes.h"
#include "mp4_nal_units.h"
#include "mp4_recovery.h"

namespace {

// Size of one stored item per sample; a track's items lie back to back in m_heads, so item i
// starts at byte i * kItem.
constexpr size_t kItem = atom_trak::kHeadRecordBytes;
// Length of an ADTS header without CRC; it is also added to every fragmented AAC sample delivered.
constexpr int kAdtsHeader = 7;
// A sample that cannot be read as a frame (its head record damaged, no
// whole NAL unit in it): it is passed over, as a damaged frame, and the
// next one is read instead.
constexpr int kDamagedSample = 1;

// Callers keep index below m_heads.size() / kItem; finish_own_open caps the sample counts to that.
const uint8_t* head_item(const atom_trak* t, uint32_t index) { return t->m_heads.data() + index * kItem; }

// Copies rather than casts, so an item at any alignment gives a proper struct; only the first
// WJ_FRAME_HEAD_LEN bytes of the item form the head.
__WJ_FRAME_S__ head_of_item(const uint8_t* item)
{
    __WJ_FRAME_S__ h;
    std::memcpy(&h, item, WJ_FRAME_HEAD_LEN);
    return h;
}

// Converts ticks of a time scale to microseconds, rounded to nearest, in 128 bits so t * 1000000
// cannot overflow: t = 3003 at scale 90000 gives (3003000000 + 45000) / 90000 = 33367. Results
// beyond 64 bits clamp to UINT64_MAX. scale must not be 0; open_fragmented checks the time scales
// before calling.
uint64_t to_microseconds(uint64_t t, uint32_t scale)
{
    const unsigned __int128 us = (static_cast<unsigned __int128>(t) * 1000000u + scale / 2) / scale;
    return us > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(us);
}

// Little-endian 16-bit read, used on the audio bytes saved after a head.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

mp4_demuxer::mp4_demuxer(const char* path)
{
    if (path)
        open(path);
}

mp4_demuxer::~mp4_demuxer()
{
    close();
}

// Returns every member to its pre-open state so the object can be opened again; m_over_file is
// kept so refused_over_file() still reports a failed open.
void mp4_demuxer::close()
{
    // Deleting the root frees the whole box tree, including the tracks m_audio and m_video point
    // to, so both are cleared with it.
    delete m_root;
    m_root = nullptr;
    m_audio = m_video = nullptr;
    m_file.close();
    m_ready = m_fragmented = false;
    m_video_samples = m_audio_samples = 0;
    m_pending = m_begin_time = 0;
    m_shown = true;
    m_fragments.clear();
    m_next_video = m_next_audio = 0;
    m_frame_rate = 0;
    m_param_sets.clear();
    m_length_size = 4;
    m_sample.clear();
    // Releases the memory of the largest sample read so far.
    m_sample.shrink_to_fit();
}

int mp4_demuxer::open(const char* path)
{
    close();
    // Cleared here because close() keeps it.
    m_over_file = false;
    const int r = m_file.open(path, true);
    if (r != 0)
        return r;
    int result;
    try {
        result = parse();
    } catch (const std::exception&) {
        result = -1;  // memory the file asked for could not be had
    }
    if (result != 0) {
        // Read before close() discards the tree and fragments, then stored again afterwards for
        // refused_over_file().
        const bool over = m_fragments.over_file() || (m_root && over_file());
        close();
        m_over_file = over;
    }
    return result;
}

int mp4_demuxer::parse()
{
    // A file marked "IMKH" near its start is refused outright.
    const int64_t size = m_file.size();
    if (size < 0)
        return -1;
    uint8_t first[64];
    // Only the first 64 bytes, fewer for a shorter file, are scanned for the mark.
    const int64_t n = size < 64 ? size : 64;
    if (m_file.read(first, n) != 1)
        return -1;
    for (int64_t i = 0; i + 4 <= n; ++i)
        if (std::memcmp(first + i, "IMKH", 4) == 0)
            return -5;
    // Back to the start so the box walk begins at offset 0.
    if (m_file.fseek(0, SEEK_SET) != 0)
        return -1;

    // The tracks' sample lists are built once the file is known to be one
    // this reader takes: a foreign file only has its tables' bounds checked.
    m_file.set_sample_lists(false);
    m_root = new atom_basic(&m_file);
    if (read_atom_tag(m_root, &m_file, size, nullptr) != 0) {
        // Broken boxes: a file of the writer still has its sample records.
        if (m_root->find_child_atom("mdat") && !m_root->fragmented() && !over_file())
            return open_recovered(-1);
        return -1;
    }
    return after_read_all();
}

bool mp4_demuxer::over_file() const
{
    std::vector<atom_basic*> traks;
    m_root->find_all_child_atom("trak", traks);
    for (const atom_basic* t : traks)
        if (static_cast<const atom_trak*>(t)->m_over_file)
            return true;
    return false;
}

int mp4_demuxer::after_read_all()
{
    std::vector<atom_basic*> traks;
    m_root->find_all_child_atom("trak", traks);
    for (atom_basic* box : traks) {
        atom_trak* t = static_cast<atom_trak*>(box);
        // With several tracks of one kind, the last one found is used.
        if (t->m_kind == WJ_TRAK_VIDEO)
            m_video = t;
        else if (t->m_kind == WJ_TRAK_AUDIO)
            m_audio = t;
    }
    const atom_free* free = static_cast<const atom_free*>(m_root->find_child_atom("free"));
    if (m_root->fragmented())
        return m_video ? open_fragmented(free != nullptr) : -1;
    // No video track gives -1; a 'free' box with records opens as an own file; a 'free' box
    // without records gives -1; no 'free' box gives -2, which marks a foreign file. Any failure
    // still tries recovery, and recovery returns that same code when 'mdat' holds no sample
    // record.
    int result = m_video ? (free && !free->m_records.empty() ? open_own_file() : free ? -1 : -2) : -1;
    if (result != 0)
        result = open_recovered(result);
    return result;
}

// A file of the writer without its tables or private heads (the writer was
// killed): the sample lists come from the sample records in the media data.
int mp4_demuxer::open_recovered(int result)
{
    const atom_basic* mdat = m_root->find_child_atom("mdat");
    // Recovery goes on only when a sample record is found at the position of 'mdat'; otherwise the
    // caller's code is returned unchanged, so a foreign file keeps -2.
    if (!mdat || !mp4_sample_record_at(&m_file, mdat->position()))
        return result;
    const int64_t end = m_file.length();
    if (end < 0)
        return result;
    // Fresh tracks, owned by the tree, in place of whatever the tables held.
    atom_basic* holder = new atom_basic(&m_file);
    // Added to the tree so close() frees it; the tracks from the tables stay in the tree, but
    // m_video and m_audio are pointed at these new ones.
    m_root->add_child(holder);
    atom_trak* video = new atom_trak(&m_file, WJ_TRAK_VIDEO, 0, 0, 0, 0);
    atom_trak* audio = new atom_trak(&m_file, WJ_TRAK_AUDIO, 0, 0, 0, 0);
    holder->add_child(video);
    holder->add_child(audio);
    mp4_recover_samples(&m_file, mdat->position(), end, video, audio);
    m_video = video;
    // Audio is left out when recovery found no audio samples.
    m_audio = audio->m_read_samples.empty() ? nullptr : audio;
    // finish_own_open computes these counts again from the recovered lists and heads.
    m_video_samples = m_audio_samples = 0;
    return finish_own_open();
}

// ------------------------------------------------------------ own files

int mp4_demuxer::open_own_file()
{
    // after_read_all calls this only when a 'free' box with records exists, so free is not null
    // here.
    atom_free* free = static_cast<atom_free*>(m_root->find_child_atom("free"));
    for (atom_trak* t : {m_video, m_audio}) {
        if (!t)
            continue;
        // Fills m_read_samples from the track's sample tables; a failure for either track fails
        // the open.
        if (t->build_chunks_read() != 0)
            return -1;
        // The first non-empty record with the track's id supplies its head items; moving the data
        // out empties the record, so no other track can take the same bytes.
        for (atom_free::record& r : free->m_records)
            if (r.track_id == t->m_track_id && !r.data.empty()) {
                t->m_heads = std::move(r.data);
                break;
            }
    }
    return finish_own_open();
}

int mp4_demuxer::finish_own_open()
{
    // Only samples with a head item are delivered.
    auto usable = [](const atom_trak* t) -> uint32_t {
        if (!t)
            return 0;
        // A track delivers only as many samples as both lists cover: 100 samples with heads for 98
        // give 98.
        const size_t n = std::min(t->m_read_samples.size(), t->m_heads.size() / kItem);
        return static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX));
    };
    m_video_samples = usable(m_video);
    m_audio_samples = usable(m_audio);
    if (m_video_samples == 0)
        return -1;
    const atom_basic* mdat = m_root->find_child_atom("mdat");
    if (!mdat)
        return -1;
    build_keyframe_index();

    // A file that begins with an 'I' frame directly followed by a 'V' frame
    // shows from the 'V' frame: the 'I' frame is decoded only, and no seek
    // lands on it.
    const __WJ_FRAME_S__ first = head_of_item(head_item(m_video, 0));
    m_begin_time = first.Time;
    if (m_video_samples > 1) {
        const __WJ_FRAME_S__ second = head_of_item(head_item(m_video, 1));
        if (second.FrameType == WJ_FRAME_V) {
            m_begin_time = second.Time;
            if (first.FrameType == WJ_FRAME_I) {
                // The first video frame delivered after open carries the decode-only flag.
                m_shown = false;
                // SeekByTime skips an excluded entry, so a seek to this 'I' frame's time lands on
                // the 'V' frame that follows it.
                if (!m_video->m_keyframes.empty() &&
                    m_video->m_keyframes[0].offset == m_video->m_read_samples[0].offset)
                    m_video->m_keyframes[0].excluded = 1;
            }
        }
    }
    m_ready = true;
    return 0;
}

void mp4_demuxer::build_keyframe_index()
{
    std::vector<mp4_keyframe_entry>& index = m_video->m_keyframes;
    index.clear();
    bool have_i = false;
    uint64_t last_i = 0;
    for (uint32_t i = 0; i < m_video_samples; ++i) {
        const __WJ_FRAME_S__ h = head_of_item(head_item(m_video, i));
        const uint64_t offset = m_video->m_read_samples[i].offset;
        if (h.FrameType == WJ_FRAME_I) {
            index.push_back({h.Time, offset, offset, 0});
            have_i = true;
            last_i = offset;
        } else if (h.FrameType == WJ_FRAME_V) {
            index.push_back({h.Time, offset, have_i ? last_i : offset, 0});
        }
    }
    // Stored as a count, capped at INT32_MAX.
    m_video->m_has_keyframes = static_cast<int32_t>(std::min<size_t>(index.size(), INT32_MAX));
}

bool mp4_demuxer::read_sample(uint64_t offset, uint32_t size)
{
    // Never empty, so that its bytes are a valid source even for an empty sample.
    if (m_sample.size() < size || m_sample.empty())
        m_sample.resize(size ? size : 1);
    // An offset beyond INT64_MAX cannot be given to fseek and counts as a failed read.
    if (offset > static_cast<uint64_t>(INT64_MAX) || m_file.fseek(static_cast<int64_t>(offset), SEEK_SET) != 0)
        return false;
    return m_file.read(m_sample.data(), size) == 1;
}

mp4_demuxer::Next mp4_demuxer::own_next() const
{
    // The samples of both tracks in file order.
    const uint32_t vi = m_video->m_next_sample;
    const uint32_t ai = m_audio ? m_audio->m_next_sample : 0;
    const bool video_left = vi < m_video_samples;
    const bool audio_left = m_audio && ai < m_audio_samples;
    // The track whose next sample lies earlier in the file goes first; on equal offsets video goes
    // first.
    if (video_left && (!audio_left || m_video->m_read_samples[vi].offset <= m_audio->m_read_samples[ai].offset))
        return Next::video;
    return audio_left ? Next::audio : Next::none;
}

int mp4_demuxer::read_own(uint8_t* buffer, int& length)
{
    // Loops only while samples are damaged: each is counted and skipped by PassOverFrame, which
    // also advances the track's cursor, and the next sample is tried; any other result ends the
    // call.
    for (;;) {
        int r;
        switch (own_next()) {
        case Next::video: r = deliver_own_video(m_video->m_next_sample, buffer, length); break;
        case Next::audio: r = deliver_own_audio(m_audio->m_next_sample, buffer, length); break;
        default: return WJ_RECORD_FAIL;  // the end of the data
        }
        if (r != kDamagedSample)
            return r;
        PassOverFrame();
    }
}

uint32_t mp4_demuxer::own_index_at(const atom_trak* t, uint32_t count, uint64_t offset, bool exact) const
{
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = t->m_read_samples[i].offset;
        if (exact ? at == offset : at >= offset)
            return i;
    }
    return count;
}

void mp4_demuxer::continue_own_at(uint64_t offset)
{
    // When no video sample has exactly this offset, the cursor becomes m_video_samples and video
    // ends.
    m_video->m_next_sample = own_index_at(m_video, m_video_samples, offset, true);
    if (m_audio)
        m_audio->m_next_sample = own_index_at(m_audio, m_audio_samples, offset, false);
}

int mp4_demuxer::deliver_own_video(uint32_t index, uint8_t* buffer, int& length)
{
    __WJ_FRAME_S__ h = head_of_item(head_item(m_video, index));
    // A head item without the frame magic counts as damaged, and the sample is passed over.
    if (!wj_frame_has_magic(&h))
        return kDamagedSample;
    const mp4_sample_read& s = m_video->m_read_samples[index];
    const uint32_t size = static_cast<uint32_t>(s.size);
    // The start codes take the places of the lengths: the payload is at most the sample.
    if (static_cast<long long>(length) < WJ_FRAME_HEAD_LEN + static_cast<long long>(size))
        return WJ_RECORD_FRAME_TOO_LARGE;
    if (!read_sample(s.offset, size))
        return WJ_RECORD_FAIL;  // cut short by the end of the file
    uint8_t* payload = buffer + WJ_FRAME_HEAD_LEN;
    long long delivered = size;
    if (wj_is_annexb_codec(h.EncodeType))
        delivered = mp4_units_to_annexb(m_sample.data(), size, 4, payload, size);
    else
        std::memcpy(payload, m_sample.data(), size);
    // A non-empty sample that yields no payload held no whole NAL unit.
    if (delivered <= 0 && size > 0)
        return kDamagedSample;

    m_video->m_next_sample = index + 1;
    // Only the first frame after open, or the reference frame after a seek, is marked decode-only;
    // clearing m_shown ends that.
    if (!m_shown) {
        h.Flags |= WJ_FLAG_DECODE_ONLY;
        m_shown = true;
    }
    // After a seek's reference 'I' frame, both tracks jump to the 'V' frame sought, audio to its
    // first sample at or after that offset.
    if (m_pending) {
        continue_own_at(m_pending);
        m_pending = 0;
    }
    // The head keeps every field the writer stored except the size, which becomes the converted
    // payload's.
    h.FrameSize = static_cast<uint32_t>(delivered);
    std::memcpy(buffer, &h, WJ_FRAME_HEAD_LEN);
    length = WJ_FRAME_HEAD_LEN + static_cast<int>(delivered);
    return WJ_RECORD_OK;
}

int mp4_demuxer::deliver_own_audio(uint32_t index, uint8_t* buffer, int& length)
{
    const uint8_t* item = head_item(m_audio, index);
    __WJ_FRAME_S__ h = head_of_item(item);
    if (!wj_frame_has_magic(&h))
        return kDamagedSample;
    const mp4_sample_read& s = m_audio->m_read_samples[index];
    const uint32_t size = static_cast<uint32_t>(s.size);
    // The bytes the writer stripped come back from the 8 saved after the head.
    const uint8_t* saved = item + WJ_FRAME_HEAD_LEN;
    uint32_t restored = 0;
    // An AAC item restores the 7 saved ADTS header bytes when they start with the 12 set sync
    // bits.
    if (h.EncodeType == WJ_ACODEC_AAC) {
        if (saved[0] == 0xFF && (saved[1] & 0xF0) == 0xF0)
            restored = kAdtsHeader;
    } else if ((le16(saved) == WJ_AUDIO_PACK_HEAD_TAG && le16(saved + 2) == size / 2) ||
               static_cast<uint64_t>(h.FrameSize) == static_cast<uint64_t>(size) + WJ_AUDIO_PACK_HEAD_LEN) {
        // A pack head over the whole payload: tag and half the sample's bytes.
        restored = WJ_AUDIO_PACK_HEAD_LEN;
    }
    if (static_cast<long long>(length) < WJ_FRAME_HEAD_LEN + static_cast<long long>(restored) + size)
        return WJ_RECORD_FRAME_TOO_LARGE;
    if (!read_sample(s.offset, size))
        return WJ_RECORD_FAIL;
    // The pack head is written anew for the full size, so it is right even when only the frame
    // size matched.
    if (restored == WJ_AUDIO_PACK_HEAD_LEN)
        wj_audio_write_pack_head(buffer + WJ_FRAME_HEAD_LEN, static_cast<uint16_t>(size + WJ_AUDIO_PACK_HEAD_LEN));
    else
        std::memcpy(buffer + WJ_FRAME_HEAD_LEN, saved, restored);
    std::memcpy(buffer + WJ_FRAME_HEAD_LEN + restored, m_sample.data(), size);
    h.FrameSize = restored + size;
    std::memcpy(buffer, &h, WJ_FRAME_HEAD_LEN);
    length = WJ_FRAME_HEAD_LEN + static_cast<int>(h.FrameSize);
    // The cursor moves only on success, so a failed or too-large frame stays next.
    m_audio->m_next_sample = index + 1;
    return WJ_RECORD_OK;
}

// ----------------------------------------------------- fragmented files

namespace {

// When the last picture is shown: with B-frames not the last sample's time.
uint64_t last_shown(const std::vector<mp4_fragment_sample>& video)
{
    uint64_t last = 0;
    for (const mp4_fragment_sample& s : video)
        last = std::max(last, s.time);
    return last;
}

}  // namespace

int mp4_demuxer::open_fragmented(bool has_free)
{
    const int64_t start = m_file.ftell();  // the walk stopped at the first "moof"
    const atom_trex* video_trex = nullptr;
    const atom_trex* audio_trex = nullptr;
    std::vector<atom_basic*> trexes;
    m_root->find_all_child_atom("trex", trexes);
    // Pairs each track with its 'trex' defaults by track id.
    for (atom_basic* box : trexes) {
        const atom_trex* t = static_cast<const atom_trex*>(box);
        if (t->m_track_id == m_video->m_track_id)
            video_trex = t;
        else if (m_audio && t->m_track_id == m_audio->m_track_id)
            audio_trex = t;
    }
    if (!video_trex)
        return has_free ? -1 : -2;
    const int64_t size = m_file.length();
    if (start < 0 || size < 0 ||
        m_fragments.parse(&m_file, start, size, m_video, video_trex, m_audio, audio_trex) != 0)
        return -1;

    const atom_trak& v = *m_video;
    // Only H.264, H.265 or MJPEG video with a time scale and picture size is accepted, and audio
    // only as AAC with full format data; anything else clears the fragments and fails the open.
    const bool video_ok = !m_fragments.m_video.empty() &&
                          (v.m_codec_kind == WJ_CODEC_KIND_H264 || v.m_codec_kind == WJ_CODEC_KIND_H265 ||
                           v.m_codec_kind == WJ_CODEC_KIND_MJPEG) &&
                          v.m_media_time_scale && v.m_read_width && v.m_read_height;
    const bool audio_ok = !m_audio || (m_audio->m_codec_kind == WJ_CODEC_KIND_AAC && m_audio->m_media_time_scale &&
                                       m_audio->m_sample_size_bits && m_audio->m_sample_rate &&
                                       m_audio->m_read_channels);
    if (!video_ok || !audio_ok) {
        m_fragments.clear();
        return -1;
    }
    if (m_audio) {
        // Sound that no ADTS header can describe is left out; the video plays.
        bool fits = m_audio->m_aac_profile <= 3 && m_audio->m_sampling_index <= 15 && m_audio->m_channel_config <= 7;
        for (const mp4_fragment_sample& s : m_fragments.m_audio)
            fits = fits && s.size <= kMaxAdtsSample;
        if (!fits) {
            m_audio = nullptr;
            m_fragments.m_audio.clear();
        }
    }
    // The decoder configuration record gives the parameter sets in start-code form and the
    // length-field size the samples use; a record that cannot be read fails the open.
    if (v.m_codec_kind != WJ_CODEC_KIND_MJPEG && !v.m_config_record.empty() &&
        !mp4_param_sets_of(v.m_config_record.data(), v.m_config_record.size(), v.m_codec_kind == WJ_CODEC_KIND_H265,
                           m_param_sets, m_length_size))
        return -1;

    // Times become microseconds here, so every later comparison, seek and range works in
    // microseconds.
    for (mp4_fragment_sample& s : m_fragments.m_video)
        s.time = to_microseconds(s.time, v.m_media_time_scale);
    if (m_audio)
        for (mp4_fragment_sample& s : m_fragments.m_audio)
            s.time = to_microseconds(s.time, m_audio->m_media_time_scale);
    const uint64_t last = last_shown(m_fragments.m_video);
    // Frames per second as the count over the last shown time: 250 frames ending at 9960000 us
    // give 250 * 1000000 / 9960000 = 25; 0 when that time is 0.
    m_frame_rate = last ? static_cast<uint32_t>(m_fragments.m_video.size() * 1000000ull / last) : 0;
    m_fragmented = true;
    m_ready = true;
    return 0;
}

mp4_demuxer::Next mp4_demuxer::fragment_next() const
{
    const std::vector<mp4_fragment_sample>& video = m_fragments.m_video;
    const std::vector<mp4_fragment_sample>& audio = m_fragments.m_audio;
    const bool video_left = m_next_video < video.size();
    const bool audio_left = m_next_audio < audio.size();
    // Video goes first on equal offsets, as in own_next.
    if (video_left && (!audio_left || audio[m_next_audio].offset >= video[m_next_video].offset))
        return Next::video;
    return audio_left ? Next::audio : Next::none;
}

int mp4_demuxer::read_fragment(uint8_t* buffer, int& length)
{
    for (;;) {
        int r;
        switch (fragment_next()) {
        case Next::video: r = deliver_fragment_video(buffer, length); break;
        case Next::audio: r = deliver_fragment_audio(buffer, length); break;
        default: return WJ_RECORD_FAIL;
        }
        if (r != kDamagedSample)
            return r;
        PassOverFrame();
    }
}

int mp4_demuxer::deliver_fragment_video(uint8_t* buffer, int& length)
{
    const mp4_fragment_sample& s = m_fragments.m_video[m_next_video];
    const int kind = m_video->m_codec_kind;
    // Any codec other than H.264 and H.265 is reported as MJPEG.
    const uint8_t code = kind == WJ_CODEC_KIND_H264   ? WJ_VCODEC_H264
                         : kind == WJ_CODEC_KIND_H265 ? WJ_VCODEC_H265
                                                      : WJ_VCODEC_MJPEG_4;
    const bool annexb = wj_is_annexb_codec(code);
    // Key frames carry the parameter sets of the sample entry, so that a
    // decoder opened at any key frame can start.
    const size_t prefix = annexb && s.key ? m_param_sets.size() : 0;
    // Checks the head's room first so the subtraction cannot go negative.
    if (length < WJ_FRAME_HEAD_LEN || static_cast<size_t>(length - WJ_FRAME_HEAD_LEN) < prefix)
        return WJ_RECORD_FRAME_TOO_LARGE;
    const size_t room = static_cast<size_t>(length - WJ_FRAME_HEAD_LEN) - prefix;
    // Start codes take at least the places of the lengths: no payload is shorter than its sample.
    if (room < s.size)
        return WJ_RECORD_FRAME_TOO_LARGE;
    if (!read_sample(s.offset, s.size))
        return WJ_RECORD_FAIL;  // cut short by the end of the file
    uint8_t* payload = buffer + WJ_FRAME_HEAD_LEN;
    long long n = s.size;
    if (annexb) {
        // Converted into the room left after the prefix: a negative result means the start-code
        // form did not fit, 0 that no whole NAL unit was found.
        n = mp4_units_to_annexb(m_sample.data(), s.size, m_length_size, payload + prefix, room);
        if (n < 0)
            return WJ_RECORD_FRAME_TOO_LARGE;
        if (n == 0)
            return kDamagedSample;
        // The parameter sets go in front of the converted units.
        if (prefix)
            std::memcpy(payload, m_param_sets.data(), prefix);
    } else {
        std::memcpy(payload, m_sample.data(), s.size);
    }

    __WJ_FRAME_S__ h;
    std::memset(&h, 0, sizeof(h));
    wj_frame_set_magic(&h);
    // Key samples become 'I' frames and all others 'P'; the frame number is the sample's index in
    // the list.
    h.FrameType = s.key ? WJ_FRAME_I : WJ_FRAME_P;
    h.EncodeType = code;
    h.FrameNo = static_cast<uint32_t>(m_next_video);
    h.FrameSize = static_cast<uint32_t>(prefix + static_cast<size_t>(n));
    h.Time = h.Pts = s.time;
    h.VideoHead.Width = static_cast<uint16_t>(m_video->m_read_width);
    h.VideoHead.Height = static_cast<uint16_t>(m_video->m_read_height);
    // Narrowed to 8 bits.
    h.VideoHead.FrameRate = static_cast<uint8_t>(m_frame_rate);
    std::memcpy(buffer, &h, WJ_FRAME_HEAD_LEN);
    length = WJ_FRAME_HEAD_LEN + static_cast<int>(h.FrameSize);
    ++m_next_video;
    return WJ_RECORD_OK;
}

int mp4_demuxer::deliver_fragment_audio(uint8_t* buffer, int& length)
{
    const mp4_fragment_sample& s = m_fragments.m_audio[m_next_audio];
    // Each fragmented AAC sample gets a generated ADTS header; open_fragmented dropped audio whose
    // samples would exceed its 13-bit length.
    const uint32_t frame_len = s.size + kAdtsHeader;
    if (static_cast<long long>(length) < WJ_FRAME_HEAD_LEN + static_cast<long long>(frame_len))
        return WJ_RECORD_FRAME_TOO_LARGE;
    if (!read_sample(s.offset, s.size))
        return WJ_RECORD_FAIL;
    const atom_trak& a = *m_audio;
    uint8_t* adts = buffer + WJ_FRAME_HEAD_LEN;
    // MPEG-4, layer 0, no CRC; one raw data block, buffer fullness 0x7FF.
    adts[0] = 0xFF;
    adts[1] = 0xF1;
    // Profile in the top 2 bits, sampling index in the next 4, then the high bit of the 3-bit
    // channel configuration.
    adts[2] = static_cast<uint8_t>((a.m_aac_profile << 6) | (a.m_sampling_index << 2) | (a.m_channel_config >> 2));
    // The 13-bit frame length spreads over three bytes: frame_len 419 puts 0 in byte 3's low bits,
    // 419 >> 3 = 0x34 in byte 4, and (419 & 7) << 5 | 0x1F = 0x7F in byte 5.
    adts[3] = static_cast<uint8_t>(((a.m_channel_config & 3) << 6) | (frame_len >> 11));
    adts[4] = static_cast<uint8_t>(frame_len >> 3);
    adts[5] = static_cast<uint8_t>(((frame_len & 7) << 5) | 0x1F);
    adts[6] = 0xFC;
    std::memcpy(adts + kAdtsHeader, m_sample.data(), s.size);

    __WJ_FRAME_S__ h;
    std::memset(&h, 0, sizeof(h));
    wj_frame_set_magic(&h);
    h.FrameType = WJ_FRAME_A;
    h.EncodeType = WJ_ACODEC_AAC;
    h.FrameNo = static_cast<uint32_t>(m_next_audio);
    h.FrameSize = frame_len;
    h.Time = h.Pts = s.time;
    h.AudioHead.SampleRate = a.m_sample_rate;
    h.AudioHead.Channels = static_cast<uint8_t>(a.m_read_channels);
    h.AudioHead.BitsPerSample = static_cast<uint8_t>(a.m_sample_size_bits);
    h.AudioHead.PackLen = static_cast<uint16_t>(frame_len);
    std::memcpy(buffer, &h, WJ_FRAME_HEAD_LEN);
    length = WJ_FRAME_HEAD_LEN + static_cast<int>(frame_len);
    ++m_next_audio;
    return WJ_RECORD_OK;
}

// --------------------------------------------------------------- common

int mp4_demuxer::ReadFrame(uint8_t* buffer, int& length)
{
    // The delivery functions treat length as the buffer's capacity, so it must be positive.
    if (!m_ready || !buffer || length <= 0)
        return WJ_RECORD_FAIL;
    try {
        return m_fragmented ? read_fragment(buffer, length) : read_own(buffer, length);
    } catch (const std::exception&) {
        return WJ_RECORD_FAIL;  // a sample larger than the memory to be had
    }
}

int mp4_demuxer::PassOverFrame()
{
    if (!m_ready)
        return WJ_RECORD_FAIL;
    // Passes over the sample ReadFrame would read next, chosen by the same interleaving.
    const Next next = m_fragmented ? fragment_next() : own_next();
    if (next == Next::none)
        return WJ_RECORD_FAIL;
    if (m_fragmented) {
        // Fragmented files keep no decode-only state, so only the cursor moves.
        ++(next == Next::video ? m_next_video : m_next_audio);
    } else if (next == Next::audio) {
        ++m_audio->m_next_sample;
    } else {
        // Passed over as if delivered: a seek's reference frame leads on to
        // the frame sought, which is then shown.
        ++m_video->m_next_sample;
        m_shown = true;
        if (m_pending) {
            continue_own_at(m_pending);
            m_pending = 0;
        }
    }
    // Counted in damaged().
    ++m_passed_over;
    return 0;
}

int mp4_demuxer::SeekByTime(uint64_t time)
{
    if (!m_ready)
        return WJ_RECORD_FAIL;
    if (m_fragmented) {
        const std::vector<mp4_fragment_sample>& video = m_fragments.m_video;
        for (size_t i = 0; i < video.size(); ++i) {
            // The first key sample at or after the time; audio resumes at its first sample placed
            // at or after that video sample in the file, and keeps its cursor when no audio sample
            // lies after it.
            if (!video[i].key || video[i].time < time)
                continue;
            m_next_video = i;
            const std::vector<mp4_fragment_sample>& audio = m_fragments.m_audio;
            for (size_t k = 0; k < audio.size(); ++k)
                if (audio[k].offset >= video[i].offset) {
                    m_next_audio = k;
                    break;
                }
            return WJ_RECORD_OK;
        }
        return WJ_RECORD_FAIL;
    }
    // Entries are in file order, so the first one not before the time and not excluded is taken.
    for (const mp4_keyframe_entry& e : m_video->m_keyframes) {
        if (e.excluded || e.time < time)
            continue;
        continue_own_at(e.ref_offset);
        // An 'I' frame, or a 'V' frame with no earlier 'I', is its own reference and is shown at
        // once.
        if (e.ref_offset == e.offset) {
            m_pending = 0;
            m_shown = true;
        } else {
            // The reference 'I' frame first, decoded only, then the 'V' frame.
            m_pending = e.offset;
            m_shown = false;
        }
        return WJ_RECORD_OK;
    }
    return WJ_RECORD_FAIL;
}

int mp4_demuxer::SeekByKeyFrameIndex(int index)
{
    if (!m_ready || index < 0)
        return WJ_RECORD_FAIL;
    if (m_fragmented) {
        int n = 0;
        // Counts key samples in order; the seek then goes by that sample's time, landing on the
        // first key sample at that time or later.
        for (const mp4_fragment_sample& s : m_fragments.m_video)
            if (s.key && n++ == index)
                return SeekByTime(s.time);
        return WJ_RECORD_FAIL;
    }
    // In own files the index counts both 'I' and 'V' entries, including an excluded first 'I',
    // whose seek lands on the 'V' frame after it.
    if (static_cast<size_t>(index) >= m_video->m_keyframes.size())
        return WJ_RECORD_FAIL;
    return SeekByTime(m_video->m_keyframes[static_cast<size_t>(index)].time);
}

int mp4_demuxer::GetTimeRange(uint64_t& begin, uint64_t& end)
{
    if (!m_ready)
        return WJ_RECORD_FAIL;
    if (m_fragmented) {
        // Fragmented times start at 0 and end at the latest presentation time.
        begin = 0;
        end = last_shown(m_fragments.m_video);
        return WJ_RECORD_OK;
    }
    begin = m_begin_time;
    // The last usable video head's time; m_video_samples is at least 1 once the file is ready.
    end = head_of_item(head_item(m_video, m_video_samples - 1)).Time;
    return WJ_RECORD_OK;
}

int mp4_demuxer::GetKeyFrameCount()
{
    if (!m_ready)
        return 0;
    if (m_fragmented) {
        size_t n = 0;
        for (const mp4_fragment_sample& s : m_fragments.m_video)
            n += s.key;
        return static_cast<int>(std::min<size_t>(n, INT32_MAX));
    }
    // Own files count the key frame index, 'V' frames included.
    return static_cast<int>(std::min<size_t>(m_video->m_keyframes.size(), INT32_MAX));
}
