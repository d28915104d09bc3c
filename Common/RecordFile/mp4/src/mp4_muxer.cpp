#include "mp4_muxer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include <spandsp.h>

#include "BaseRecordFile.h"
#include "atom_containers.h"
#include "atom_free.h"
#include "atom_header_boxes.h"
#include "atom_sample_entries.h"
#include "atom_trak.h"
#include "mp4_bytes.h"
#include "mp4_recovery.h"
#include "mp4_timeline.h"
#include "wj_extra_data.h"

// Frames the writer refuses (WriteFrame gives -1, nothing of the frame is
// written): a G.726 frame that cannot be re-encoded; an H.264/H.265 payload
// without any start code; a sample above kMaxSampleBytes; an AAC frame whose
// ADTS header is unusable (sampling-frequency index 13 or more, or a frame
// length below 7); any frame once a write to the file has failed.

static_assert(mp4_muxer::kMaxSampleBytes == CBaseRecordFile::kMaxFrameBytes - WJ_FRAME_HEAD_LEN,
              "every sample written reads back as a frame a play takes");

namespace {

const int kG726Rates[4] = {16000, 24000, 32000, 40000};

// Index of the G.726 decoder for an audio code, -1 for other codes.
int g726_index(int codec)
{
    if (codec >= WJ_ACODEC_G726_16_MP4 && codec <= WJ_ACODEC_G726_40_MP4)
        return codec - WJ_ACODEC_G726_16_MP4;
    if (codec >= WJ_ACODEC_G726_16 && codec <= WJ_ACODEC_G726_40)
        return codec - WJ_ACODEC_G726_16;
    return -1;
}

bool has_adts_sync(const uint8_t* p, uint32_t n) { return n >= 2 && p[0] == 0xFF && (p[1] & 0xF0) == 0xF0; }

// The first start code at or after p, taken whole when it is the tail of a four-byte one.
const uint8_t* find_startcode_whole(const uint8_t* from, const uint8_t* end)
{
    const uint8_t* q = avc_find_startcode(from, end);
    if (q > from && q < end && q[-1] == 0)
        --q;
    return q;
}

// Calls fn(unit, length) for every NAL unit of an Annex-B payload (three- or
// four-byte start codes), as FFmpeg's NAL unit parser splits it.
template <typename Fn>
void for_each_annexb_unit(const uint8_t* data, uint32_t size, Fn fn)
{
    const uint8_t* const end = data + size;
    const uint8_t* p = find_startcode_whole(data, end);
    for (;;) {
        while (p < end && !*p)
            ++p;
        if (p < end)
            ++p;  // the 01 ending the start code
        if (p >= end)
            break;
        const uint8_t* next = find_startcode_whole(p, end);
        fn(p, static_cast<uint32_t>(next - p));
        p = next;
    }
}

}  // namespace

mp4_muxer::mp4_muxer(const char* path) : m_file(nullptr, false)
{
    for (int i = 0; i < 4; ++i)
        m_g726[i] = g726_init(nullptr, kG726Rates[i], G726_ENCODING_LINEAR, G726_PACKING_LEFT);
    m_g711 = g711_init(nullptr, G711_ALAW);
    if (path)
        open(path);
}

mp4_muxer::~mp4_muxer()
{
    close();
    for (g726_state_t*& s : m_g726)
        if (s)
            g726_free(s);
    if (m_g711)
        g711_free(m_g711);
}

int mp4_muxer::open(const char* path, bool new_only)
{
    close();
    return m_file.open(path, false, new_only);
}

void mp4_muxer::reset()
{
    delete m_root;
    m_root = nullptr;
    atom_trak_audio_ = nullptr;
    atom_trak_video_ = nullptr;
    m_audio_time_scale = 0;
    m_video_time_scale = kVideoTimeScale;
    m_last_video_time = 0;
    m_last_audio_time = 0;
    m_h264 = true;
    m_next_track_id = 1;
    m_creation_time = 0;
    m_video_created = false;
    m_audio_created = false;
    m_flushed_time = 0;
    m_flushed_any = false;
    m_picture_order.reset();
    m_video_order.clear();
    // The codec states start over with every file.
    for (int i = 0; i < 4; ++i)
        if (m_g726[i])
            g726_init(m_g726[i], kG726Rates[i], G726_ENCODING_LINEAR, G726_PACKING_LEFT);
}

int mp4_muxer::build_root_atom()
{
    if (m_root)
        return 0;
    m_root = new atom_basic(&m_file);
    m_root->add_child(new atom_ftyp(&m_file, m_h264));
    m_root->add_child(new atom_mdat(&m_file, true));
    return m_root->write_to_file();
}

atom_trak* mp4_muxer::add_video_track(uint32_t time_scale, uint32_t width, uint32_t height, int codec)
{
    if (atom_trak_video_)
        return atom_trak_video_;
    // H.265 in every code gets "hvc1" with its "hvcC".
    m_h264 = !wj_is_h265_codec(static_cast<uint8_t>(codec));
    if (build_root_atom() != 0)
        return nullptr;
    if (!m_root->find_child_atom("moov")) {
        atom_basic* moov = new atom_moov(&m_file);
        m_root->add_child(moov);
        moov->add_child(new atom_mvhd(&m_file));
    }
    atom_trak_video_ = new atom_trak(&m_file, WJ_TRAK_VIDEO, codec, time_scale, width, height, this,
                                     static_cast<uint32_t>(m_next_track_id++));
    atom_trak_video_->m_h264 = m_h264;
    m_video_time_scale = time_scale;
    m_video_created = true;
    m_root->find_child_atom("moov")->add_child(atom_trak_video_);
    return atom_trak_video_;
}

atom_trak* mp4_muxer::add_audio_track(uint32_t time_scale, uint32_t channels, uint32_t bits, int codec)
{
    if (atom_trak_audio_)
        return atom_trak_audio_;
    if (build_root_atom() != 0)
        return nullptr;
    if (!m_root->find_child_atom("moov")) {
        atom_basic* moov = new atom_moov(&m_file);
        m_root->add_child(moov);
        moov->add_child(new atom_mvhd(&m_file));
    }
    atom_trak_audio_ = new atom_trak(&m_file, WJ_TRAK_AUDIO, codec, time_scale, channels, bits, this,
                                     static_cast<uint32_t>(m_next_track_id++));
    m_audio_time_scale = time_scale;
    m_audio_created = true;
    m_root->find_child_atom("moov")->add_child(atom_trak_audio_);
    return atom_trak_audio_;
}

const __WJ_FRAME_S__* mp4_muxer::reencode_g726(const __WJ_FRAME_S__* frame)
{
    const int index = g726_index(frame->EncodeType);
    const uint32_t size = frame->FrameSize;
    const uint32_t pack = frame->AudioHead.PackLen;
    if (index < 0 || !m_g726[index] || !m_g711 || pack == 0 || size < pack)
        return nullptr;
    const uint8_t* payload = wj_frame_payload(frame);
    const bool heads = wj_audio_has_pack_heads(payload, size, static_cast<uint16_t>(pack));
    const uint32_t skip = heads ? WJ_AUDIO_PACK_HEAD_LEN : 0;
    // At most four samples per byte (16 kbit/s).
    m_pcm.resize(static_cast<size_t>(size) * 4);
    size_t samples = 0;
    for (uint32_t p = 0; p + pack <= size; p += pack) {
        if (pack <= skip)
            return nullptr;
        const int got = g726_decode(m_g726[index], m_pcm.data() + samples, payload + p + skip,
                                    static_cast<int>(pack - skip));
        if (got <= 0)
            return nullptr;
        samples += static_cast<size_t>(got);
    }
    // PackLen and FrameSize must hold the A-law byte count.
    if (samples == 0 || samples > 0xFFFF)
        return nullptr;
    m_frame_buf.resize(WJ_FRAME_HEAD_LEN + samples);
    const int coded = g711_encode(m_g711, m_frame_buf.data() + WJ_FRAME_HEAD_LEN, m_pcm.data(),
                                  static_cast<int>(samples));
    if (coded <= 0)
        return nullptr;
    __WJ_FRAME_S__* out = reinterpret_cast<__WJ_FRAME_S__*>(m_frame_buf.data());
    std::memcpy(out, frame, WJ_FRAME_HEAD_LEN);
    out->EncodeType = WJ_ACODEC_G711A;
    out->FrameSize = static_cast<uint32_t>(coded);
    out->AudioHead.PackLen = static_cast<uint16_t>(coded);
    return out;
}

const __WJ_FRAME_S__* mp4_muxer::join_packs(const __WJ_FRAME_S__* frame)
{
    const uint32_t size = frame->FrameSize;
    const uint16_t pack = frame->AudioHead.PackLen;
    const uint8_t* payload = wj_frame_payload(frame);
    if (pack <= WJ_AUDIO_PACK_HEAD_LEN || size <= pack || size % pack != 0 ||
        !wj_audio_has_pack_heads(payload, size, pack))
        return frame;
    const uint32_t data = pack - WJ_AUDIO_PACK_HEAD_LEN;
    const uint64_t sound = static_cast<uint64_t>(size / pack) * data;
    // PackLen and the head's half count must hold the one pack.
    const bool one_head = sound + WJ_AUDIO_PACK_HEAD_LEN <= 0xFFFF;
    const uint32_t head = one_head ? WJ_AUDIO_PACK_HEAD_LEN : 0;
    m_pack_buf.resize(WJ_FRAME_HEAD_LEN + head + static_cast<size_t>(sound));
    __WJ_FRAME_S__* out = reinterpret_cast<__WJ_FRAME_S__*>(m_pack_buf.data());
    std::memcpy(out, frame, WJ_FRAME_HEAD_LEN);
    out->FrameSize = static_cast<uint32_t>(head + sound);
    out->AudioHead.PackLen = static_cast<uint16_t>(one_head ? out->FrameSize : data);
    uint8_t* to = m_pack_buf.data() + WJ_FRAME_HEAD_LEN;
    if (one_head) {
        wj_audio_write_pack_head(to, out->AudioHead.PackLen);
        to += WJ_AUDIO_PACK_HEAD_LEN;
    }
    for (uint32_t at = 0; at < size; at += pack, to += data)
        std::memcpy(to, payload + at + WJ_AUDIO_PACK_HEAD_LEN, data);
    return out;
}

int mp4_muxer::WriteFrame(const __WJ_FRAME_S__* frame, int)
{
    if (!frame || !m_file.is_open() || m_file.is_read() || m_file.failed())
        return -1;
    // The sample (length-prefixed units, or the payload less its header) is
    // held to kMaxSampleBytes once it is made; a payload far beyond that is
    // refused before it is copied.
    if (frame->FrameSize == 0 || frame->FrameSize > 2 * kMaxSampleBytes)
        return -1;
    if (frame->FrameType == WJ_FRAME_A) {
        if (g726_index(frame->EncodeType) >= 0) {
            frame = reencode_g726(frame);
            if (!frame)
                return -1;
        }
        if (frame->EncodeType != WJ_ACODEC_AAC)
            frame = join_packs(frame);
        const uint8_t* payload = wj_frame_payload(frame);
        uint32_t length = frame->FrameSize;
        if (frame->EncodeType == WJ_ACODEC_AAC && has_adts_sync(payload, length)) {
            uint8_t asc[2];
            if (!atom_esds::config_from_adts(payload, length, asc))
                return -1;
        }
        if (!atom_trak_audio_ && !add_audio_track(frame->AudioHead.SampleRate, frame->AudioHead.Channels,
                                                  frame->AudioHead.BitsPerSample, frame->EncodeType))
            return -1;
        // One pack (as joined) whose head stands over the whole payload.
        if (frame->EncodeType != WJ_ACODEC_AAC && length <= 0xFFFF &&
            wj_audio_has_pack_heads(payload, length, static_cast<uint16_t>(length))) {
            payload += WJ_AUDIO_PACK_HEAD_LEN;
            length -= WJ_AUDIO_PACK_HEAD_LEN;
        }
        return write_sample(payload, length, frame, frame->Time, frame->FrameType, frame->EncodeType);
    }
    const uint8_t* payload = wj_frame_payload(frame);
    if (wj_is_annexb_codec(frame->EncodeType) &&
        avc_find_startcode(payload, payload + frame->FrameSize) == payload + frame->FrameSize)
        return -1;
    if (!atom_trak_video_ && !add_video_track(kVideoTimeScale, frame->VideoHead.Width, frame->VideoHead.Height,
                                              frame->EncodeType))
        return -1;
    return write_sample(payload, frame->FrameSize, frame, frame->Time, frame->FrameType, frame->EncodeType);
}

int mp4_muxer::write_sample(const uint8_t* payload, uint32_t length, const __WJ_FRAME_S__* head, uint64_t time,
                            uint8_t frame_type, int codec)
{
    const bool audio = frame_type == WJ_FRAME_A;
    atom_trak* trak = audio ? atom_trak_audio_ : atom_trak_video_;
    if (!trak)
        return -1;
    const uint8_t* const received = payload;
    const uint32_t received_len = length;

    // The sample's bytes: length-prefixed units for H.264/H.265, else the
    // payload (AAC without its ADTS header).
    uint32_t size = 0;
    const bool annexb = !audio && wj_is_annexb_codec(static_cast<uint8_t>(codec));
    mp4_picture_order::place place;
    const uint8_t* bytes = payload;
    if (annexb) {
        m_sample_buf.clear();
        mp4_bytes b(m_sample_buf);
        const bool h265 = wj_is_h265_codec(static_cast<uint8_t>(codec));
        for_each_annexb_unit(payload, length, [&](const uint8_t* unit, uint32_t n) {
            b.u32(n);
            b.bytes(unit, n);
            m_picture_order.unit(unit, n, h265);
        });
        place = m_picture_order.take_picture();
        if (m_sample_buf.empty() || m_sample_buf.size() > kMaxSampleBytes)
            return -1;
        bytes = m_sample_buf.data();
        size = static_cast<uint32_t>(m_sample_buf.size());
    } else {
        if (audio && codec == WJ_ACODEC_AAC && has_adts_sync(payload, length) && length >= 7) {
            bytes += 7;
            length -= 7;
        }
        if (length > kMaxSampleBytes)
            return -1;
        size = length;
    }

    // The head record keeps the payload's first bytes as the frame brought
    // them, before its pack head was stripped.
    const uint8_t* original = wj_frame_payload(head);
    const uint32_t original_len = head->FrameSize;
    uint8_t record[atom_trak::kHeadRecordBytes] = {0};
    std::memcpy(record, head, WJ_FRAME_HEAD_LEN);
    std::memcpy(record + WJ_FRAME_HEAD_LEN, original, original_len < 8 ? original_len : 8);

    // The sample record, then the sample.
    uint8_t sample_record[kMp4SampleRecordBytes];
    mp4_put_sample_record(sample_record, size, record);
    if (m_file.write(sample_record, kMp4SampleRecordBytes) < 0)
        return -1;
    const int64_t offset = m_file.ftell();
    if (offset < 0)
        return -1;
    if (size && m_file.write(bytes, size) < 0)
        return -1;

    // A sample lasts until the next one of its track: this frame's time
    // gives the sample before it its duration, and this one lasts as long
    // until a later frame gives it its own (the last sample keeps it).
    uint64_t& last = audio ? m_last_audio_time : m_last_video_time;
    int64_t duration = 0;
    if (trak->m_sample_count > 0) {
        int64_t delta = static_cast<int64_t>(time - last);
        if (delta > kMaxGapUs || delta < -kMaxGapUs)
            delta = kGapDurationUs;
        trak->set_last_duration(static_cast<int64_t>(static_cast<double>(trak->m_time_scale) *
                                                     (static_cast<double>(delta) / 1000000.0)));
        duration = trak->m_samples.back().duration;
    }
    last = time;
    if (!audio)
        m_video_order.push_back(place.known ? place.order : kOrderUnknown);
    trak->update_samle_info(static_cast<uint64_t>(offset), size, duration, !audio && frame_type == WJ_FRAME_I);

    if (!trak->has_first_key_frame()) {
        if (audio && codec == WJ_ACODEC_AAC) {
            trak->set_first_key_frame(received, received_len);
        } else if (annexb && frame_type == WJ_FRAME_I) {
            // Whole units only, each behind a four-byte start code, so that
            // no parameter set reaches the configuration record cut short.
            std::vector<uint8_t> copy;
            bool full = false;
            for_each_annexb_unit(received, received_len, [&](const uint8_t* unit, uint32_t n) {
                if (full || copy.size() + 4 + n > static_cast<size_t>(atom_trak::kFirstKeyCapacity)) {
                    full = true;
                    return;
                }
                static const uint8_t sc[4] = {0, 0, 0, 1};
                copy.insert(copy.end(), sc, sc + 4);
                copy.insert(copy.end(), unit, unit + n);
            });
            trak->set_first_key_frame(copy.data(), copy.size());
        }
    }

    trak->add_extra_data(record, sizeof(record));

    // What a killed writer leaves ends at most a key frame or kFlushEveryUs
    // of frame time before the frame it was writing.
    const bool key = !audio && frame_type == WJ_FRAME_I;
    const int64_t since = static_cast<int64_t>(time - m_flushed_time);
    if (key || !m_flushed_any || since >= kFlushEveryUs || since <= -kFlushEveryUs) {
        if (m_file.flush() != 0)
            return -1;
        m_flushed_time = time;
        m_flushed_any = true;
    }
    return 0;
}

int mp4_muxer::write_free_tag()
{
    std::vector<const atom_trak*> tracks = {atom_trak_video_, atom_trak_audio_};
    return atom_free::write_private_heads(&m_file, tracks);
}

int mp4_muxer::close(uint64_t* last_time)
{
    if (!m_file.is_open()) {
        reset();
        return 0;
    }
    int result = 0;
    try {
        result = m_file.failed() ? -1 : finish();
        if (result != 0 && m_root)
            result = finish_cut_short(last_time) == 0 ? kCutShort : -1;
    } catch (const std::exception&) {
        result = -1;  // the tables could not be built in the memory to be had
    }
    reset();
    if (m_file.close() != 0)
        result = -1;
    return result;
}

int64_t mp4_muxer::keep_samples_before(int64_t end, uint64_t* last_time)
{
    // The samples of a track lie in file order, each behind its sample record.
    int64_t kept_end = -1;
    size_t kept_video = 0;
    for (atom_trak* t : {atom_trak_video_, atom_trak_audio_}) {
        if (!t)
            continue;
        size_t n = 0;
        while (n < t->m_samples.size() &&
               t->m_samples[n].offset + t->m_samples[n].size <= static_cast<uint64_t>(end))
            ++n;
        t->keep_first_samples(n);
        if (t == atom_trak_video_)
            kept_video = n;
        if (n == 0)
            continue;
        const mp4_sample_write& last = t->m_samples[n - 1];
        const int64_t last_end = static_cast<int64_t>(last.offset + last.size);
        if (last_end > kept_end) {
            kept_end = last_end;
            if (last_time && t->m_heads.size() >= n * atom_trak::kHeadRecordBytes) {
                __WJ_FRAME_S__ head;
                std::memcpy(&head, t->m_heads.data() + (n - 1) * atom_trak::kHeadRecordBytes, WJ_FRAME_HEAD_LEN);
                *last_time = head.Time;
            }
        }
    }
    if (atom_trak_video_ ? kept_video == 0 : kept_end < 0)
        return -1;
    // A sound track left without samples is left out.
    if (atom_trak_audio_ && atom_trak_audio_->m_samples.empty()) {
        atom_trak_audio_->parent()->delete_child(atom_trak_audio_);
        atom_trak_audio_ = nullptr;
    }
    return kept_end;
}

int mp4_muxer::finish_cut_short(uint64_t* last_time)
{
    atom_basic* moov = m_root->find_child_atom("moov");
    // Only samples whose bytes reached the disk are kept: what is still
    // buffered goes out first, or is given up with the rest.
    m_file.flush();
    const int64_t length = m_file.length();
    if (!moov || length < 0)
        return -1;
    // First the samples whole in the file, then each try frees twice the
    // room the tables of the try before asked for.
    int64_t room = 0;
    for (int tries = 0; tries < kMaxCutTries; ++tries) {
        const int64_t end = keep_samples_before(length - room, last_time);
        if (end < 0 || m_file.cut(end) != 0)
            return -1;
        moov->clear_written();
        if (finish() == 0)
            return 0;
        int64_t tables = moov->total_size() + 16;
        for (const atom_trak* t : {atom_trak_video_, atom_trak_audio_})
            if (t)
                tables += atom_free::kRecordBytes + static_cast<int64_t>(t->m_heads.size());
        room = room == 0 ? tables : room * 2;
        if (room >= length)
            return -1;
    }
    return -1;
}

namespace {

// The fields of a private-heads item that time a picture.
struct head_times {
    uint64_t time, pts;
    bool hidden;
};

head_times times_of(const uint8_t* item)
{
    __WJ_FRAME_S__ h;
    std::memcpy(&h, item, WJ_FRAME_HEAD_LEN);
    return {h.Time, h.Pts, (h.Flags & WJ_FLAG_DECODE_ONLY) != 0};
}

}  // namespace

void mp4_muxer::time_video_track()
{
    atom_trak* t = atom_trak_video_;
    if (!t)
        return;
    t->clear_timeline();
    const size_t n = t->m_samples.size();
    if (n == 0 || t->m_heads.size() < n * atom_trak::kHeadRecordBytes)
        return;
    auto item = [t](size_t i) { return times_of(t->m_heads.data() + i * atom_trak::kHeadRecordBytes); };
    // When the pictures are shown: their Time; or their Pts where Pts and
    // Time of every picture shown lie the same span apart (the same clock),
    // which also places the pictures to be decoded only, whose Time a
    // reader may have held at the file's start.
    bool any_hidden = false, have_span = false, same_clock = true;
    uint64_t span = 0, first_shown = 0;
    for (size_t i = 0; i < n; ++i) {
        const head_times h = item(i);
        if (h.hidden) {
            any_hidden = true;
            continue;
        }
        if (!have_span) {
            span = h.pts - h.time;
            first_shown = h.time;
            have_span = true;
        } else {
            same_clock = same_clock && h.pts - h.time == span;
            first_shown = std::min(first_shown, h.time);
        }
    }
    // Only B pictures are stored out of turn: any other track without
    // pictures to decode only keeps its durations.
    if (!m_picture_order.b_found() && !any_hidden)
        return;
    // Sound that begins before the first picture shown keeps its place:
    // the pictures begin that much later.
    int64_t lead = 0;
    const atom_trak* a = atom_trak_audio_;
    if (have_span && a && a->m_heads.size() >= atom_trak::kHeadRecordBytes) {
        const uint64_t sound = times_of(a->m_heads.data()).time;
        if (first_shown > sound && first_shown - sound <= static_cast<uint64_t>(kMaxGapUs))
            lead = static_cast<int64_t>(first_shown - sound);
    }
    try {
        std::vector<mp4_picture> pictures(n);
        for (size_t i = 0; i < n; ++i) {
            const head_times h = item(i);
            pictures[i].time = static_cast<int64_t>(same_clock && have_span ? h.pts - span : h.time);
            pictures[i].hidden = h.hidden;
            pictures[i].key = t->m_samples[i].sync == 1;
            pictures[i].order_known = i < m_video_order.size() && m_video_order[i] != kOrderUnknown;
            pictures[i].order = pictures[i].order_known ? m_video_order[i] : 0;
        }
        mp4_timeline timeline;
        if (mp4_build_timeline(pictures, m_picture_order.b_found(), lead, t->m_time_scale, timeline))
            t->set_timeline(timeline);
    } catch (const std::bad_alloc&) {
        t->clear_timeline();  // without the memory for it, the durations as written
    }
}

int mp4_muxer::finish()
{
    int result = 0;
    if (m_root) {
        // The media data: the samples and their records, up to here.
        const atom_basic* mdat = m_root->find_child_atom("mdat");
        const int64_t data_end = m_file.ftell();
        if (!mdat || data_end < mdat->position() + atom_mdat::kHeaderBytes)
            return -1;
        const uint64_t media = static_cast<uint64_t>(data_end - mdat->position() - atom_mdat::kHeaderBytes);
        time_video_track();
        for (atom_trak* t : {atom_trak_video_, atom_trak_audio_}) {
            if (!t)
                continue;
            t->build_chunks_write();
            t->build_atoms();
        }
        m_root->write();
        m_root->update_size();
        if (m_root->write_to_file() != 0)
            result = -1;

        // The media-data header: 32-bit size, or the placeholder and the
        // header become one 16-byte header with a 64-bit size.
        const int64_t end = m_file.ftell();
        uint8_t head[16];
        int64_t at;
        int n;
        if (media + 8 < 0x100000000ull) {
            mp4_put_u32(head, static_cast<uint32_t>(media + 8));
            at = mdat->position() + 8;
            n = 4;
        } else {
            mp4_put_u32(head, 1);
            std::memcpy(head + 4, "mdat", 4);
            mp4_put_u64(head + 8, media + 16);
            at = mdat->position();
            n = 16;
        }
        if (end < 0 || m_file.fseek(at, SEEK_SET) != 0 || m_file.write(head, n) < 0 ||
            m_file.fseek(end, SEEK_SET) != 0)
            result = -1;
        if (write_free_tag() != 0)
            result = -1;
        // Everything in the file now, so that a failure is still met here.
        if (m_file.flush() != 0)
            result = -1;
    }
    return result;
}
