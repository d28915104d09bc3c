/*
 * Decodes audio frames into PCM and plays them in fixed pieces through Input, which subclasses
 * supply. For two-way talk it encodes microphone or application PCM into talk frames on a separate
 * capture thread. On the play side, UpdateInside validates a frame, DecodePack turns each pack
 * into PCM in m_pcm, and PlayBuffered drains it. On the talk side, CaptureStep and
 * QueueApplicationPcm queue bytes under m_queue_mutex and wake CaptureThread, which feeds
 * ProcessChunks and EncodeStep. Callbacks are read under m_talk_mutex, and ConfigureCapture must
 * run before capture produces frames.
 */
#include "BaseAudio.h"

extern "C" {
#include <spandsp.h>
}

#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "WJDiag.h"
#include "sl_task.h"

namespace {

bool is_g711(int code) { return code == WJ_ACODEC_G711A || code == WJ_ACODEC_G711U; }
bool is_g726(int code) { return code >= WJ_ACODEC_G726_16 && code <= WJ_ACODEC_G726_40; }
// Each step up from G.726-16 adds 8000 bit/s, giving 16000, 24000, 32000 and 40000.
int g726_rate(int code) { return 16000 + 8000 * (code - WJ_ACODEC_G726_16); }

}  // namespace

BaseAudio::BaseAudio(int mode) : m_mode(mode)
{
    std::memset(&m_callbacks, 0, sizeof(m_callbacks));
    m_alaw = g711_init(nullptr, G711_ALAW);
    m_ulaw = g711_init(nullptr, G711_ULAW);
    // Talk frames are built in place in this buffer.
    m_talk_frame.assign(4096, 0);
    sl_event_init(&m_capture_wake, false, false);
    sl_event_init(&m_capture_exited, true, true);
}

BaseAudio::~BaseAudio()
{
    // The capture thread must be gone before the codecs it uses are freed below.
    StopCaptureThread();
    ResetDecoders();
    g711_free(m_alaw);
    g711_free(m_ulaw);
    if (m_alaw_encoder)
        g711_free(m_alaw_encoder);
    if (m_g726_encoder)
        g726_free(m_g726_encoder);
    sl_event_destroy(&m_capture_wake);
    sl_event_destroy(&m_capture_exited);
}

// The G.711 decoders are kept, because they do not depend on the stream.
void BaseAudio::ResetDecoders()
{
    if (m_g726_decoder)
        g726_free(m_g726_decoder);
    m_g726_decoder = nullptr;
    m_aac = false;
}

void BaseAudio::SetCallbacks(const WJPlayManyCallbacksParam& block)
{
    std::lock_guard<std::mutex> lock(m_talk_mutex);
    m_callbacks = block;
}

void BaseAudio::SetPcmTap(void (*tap)(const uint8_t*, int, void*), void* user)
{
    m_tap_user = user;
    m_tap = tap;
}

// ------------------------------------------------------------------ playing

int BaseAudio::DecodePack(const __WJ_FRAME_S__* head, const uint8_t* data, int length)
{
    WJPlayAudioDecodeCallback decode;
    void* user;
    {
        std::lock_guard<std::mutex> lock(m_talk_mutex);
        decode = m_callbacks.audio_decode;
        user = m_callbacks.user;
    }
    // The callback may write up to 8 PCM bytes per byte of the whole frame, not just of this pack.
    const size_t room = 8 * static_cast<size_t>(head->FrameSize);
    if (decode) {
        // Input: the head and the pack's data. Output: head, reserved u32,
        // u32 PCM length set by the callback, then the room for PCM.
        std::vector<uint8_t> in(WJ_FRAME_HEAD_LEN + static_cast<size_t>(length));
        std::memcpy(in.data(), head, WJ_FRAME_HEAD_LEN);
        std::memcpy(in.data() + WJ_FRAME_HEAD_LEN, data, static_cast<size_t>(length));
        std::vector<uint8_t> out(WJ_FRAME_HEAD_LEN + 8 + room, 0);
        std::memcpy(out.data(), head, WJ_FRAME_HEAD_LEN);
        if (decode(reinterpret_cast<const __WJ_FRAME_S__*>(in.data()), out.data(), user) != 0)
            return -1;
        uint32_t pcm;
        std::memcpy(&pcm, out.data() + WJ_FRAME_HEAD_LEN + 4, 4);
        // A length of 0, or one reaching the room, is taken as a failed decode.
        if (pcm < 1 || pcm >= room)
            return -1;
        return m_pcm.Append(out.data() + WJ_FRAME_HEAD_LEN + 8, pcm) ? 0 : -1;
    }
    const int code = head->EncodeType;
    int samples = 0;
    // 8 samples of 2 bytes per input byte. G.711 yields one sample per byte and G.726-16 yields
    // four, so both fit.
    m_scratch.resize(static_cast<size_t>(length) * 8 * sizeof(int16_t));
    int16_t* pcm = reinterpret_cast<int16_t*>(m_scratch.data());
    if (code == WJ_ACODEC_G711A)
        samples = g711_decode(m_alaw, pcm, data, length);
    else if (code == WJ_ACODEC_G711U)
        samples = g711_decode(m_ulaw, pcm, data, length);
    else if (is_g726(code))
        samples = m_g726_decoder ? g726_decode(m_g726_decoder, pcm, data, length) : 0;
    else if (code == WJ_ACODEC_AAC)
        return -1;  // carried, not played
    else
        return 0;  // nothing to add for other codes
    if (samples <= 0)
        return -1;
    return m_pcm.Append(pcm, static_cast<size_t>(samples) * sizeof(int16_t)) ? 0 : -1;
}

int BaseAudio::UpdateInside(const __WJ_FRAME_S__* frame, int length)
{
    // After Stop, frames are accepted silently until StartCapture enables the device again.
    if (!m_enabled)
        return 0;
    if (!frame || length < WJ_FRAME_HEAD_LEN || !wj_frame_has_magic(frame) || frame->FrameType != WJ_FRAME_A)
        return -1;
    const int code = frame->EncodeType;
    // A codec change drops the buffered PCM and restarts the start-up gate. A built-in decoder is
    // made only when no decode callback is set.
    if (code != m_encode_type) {
        m_encode_type = code;
        m_pcm.Reset();
        m_starting = true;
        ResetDecoders();
        bool own_decoder;
        {
            std::lock_guard<std::mutex> lock(m_talk_mutex);
            own_decoder = m_callbacks.audio_decode == nullptr;
        }
        if (own_decoder) {
            if (code == WJ_ACODEC_AAC)
                m_aac = true;
            else if (is_g726(code))
                m_g726_decoder = g726_init(nullptr, g726_rate(code), G726_ENCODING_LINEAR, G726_PACKING_LEFT);
        }
        wj_diag_printf("===quobb [audio play]:channel:%d, bit_per_sample:%d, sample_rate:%d, encode:%d\n",
                    frame->AudioHead.Channels, frame->AudioHead.BitsPerSample,
                    static_cast<int>(frame->AudioHead.SampleRate), code);
    }
    // The format is recorded from the first frame after construction or Stop.
    if (m_rate == 0) {
        m_channels = frame->AudioHead.Channels;
        m_bits = frame->AudioHead.BitsPerSample;
        m_rate = static_cast<int>(frame->AudioHead.SampleRate);
    }

    // What a file or a device says is checked before it is used.
    const uint32_t size = frame->FrameSize;
    const uint16_t pack = frame->AudioHead.PackLen;
    const uint8_t* payload = wj_frame_payload(frame);
    // The payload must fit inside length. The sum is computed in 64 bits so that a huge FrameSize
    // cannot wrap.
    if (WJ_FRAME_HEAD_LEN + static_cast<long long>(size) > length || size == 0)
        return -1;
    const bool heads = wj_audio_has_pack_heads(payload, size, pack);
    // Example: size 640 with pack 160 gives four packs. Pack 150 is refused because 640 is not a
    // multiple of it.
    if (pack < (heads ? 5 : 1) || size % pack != 0)
        return -1;
    const int channels = frame->AudioHead.Channels;
    const unsigned rate = frame->AudioHead.SampleRate;
    if (channels < 1 || channels > 2 || rate < 8000 || rate > 48000)
        return -1;
    if ((is_g711(code) || is_g726(code)) && frame->AudioHead.BitsPerSample != 16)
        return -1;

    // Example: size 320 gives 2560, which is raised to 4096. Size 600 gives 4800.
    const size_t room = 8 * static_cast<size_t>(size) < 4104 ? 4096 : 8 * static_cast<size_t>(size);
    if (!m_pcm.MakeRoom(room))
        return -1;
    const size_t skip = heads ? WJ_AUDIO_PACK_HEAD_LEN : 0;
    // The first failing pack ends the frame with -1, and PCM from the packs before it stays in
    // m_pcm.
    for (uint32_t at = 0; at < size; at += pack)
        if (DecodePack(frame, payload + at + skip, static_cast<int>(pack - skip)) != 0)
            return -1;

    // After a reset, nothing plays until WJ_AUDIO_START_BYTES are buffered, so that playback
    // starts with a cushion.
    if (m_starting && m_pcm.Readable() < WJ_AUDIO_START_BYTES)
        return 0;
    m_starting = false;

    WJPlayPcmCallback pcm_callback;
    void* user;
    {
        std::lock_guard<std::mutex> lock(m_talk_mutex);
        pcm_callback = m_callbacks.pcm;
        user = m_callbacks.user;
    }
    // Callback result 0 means it took the PCM and nothing plays; 1 means play it here as usual.
    // Any other value drops the PCM and returns -1.
    if (pcm_callback && (m_mode & WJ_AUDIO_MODE_OUTPUT)) {
        const uint32_t n = static_cast<uint32_t>(m_pcm.Readable());
        std::vector<uint8_t> record(WJ_FRAME_HEAD_LEN + 8 + n, 0);
        std::memcpy(record.data(), frame, WJ_FRAME_HEAD_LEN);
        std::memcpy(record.data() + WJ_FRAME_HEAD_LEN + 4, &n, 4);
        std::memcpy(record.data() + WJ_FRAME_HEAD_LEN + 8, m_pcm.ReadPtr(), n);
        const int r = pcm_callback(record.data(), user);
        if (r == 0) {
            m_pcm.Consume(n);
            return 0;
        }
        if (r != 1) {
            m_pcm.Consume(n);
            return -1;
        }
    }
    PlayBuffered();
    return 0;
}

void BaseAudio::PlayBuffered()
{
    // A capture-mode device gets all buffered PCM in one call.
    if (m_mode & WJ_AUDIO_MODE_CAPTURE) {
        Input(m_pcm.ReadPtr(), static_cast<int>(m_pcm.Readable()));
        m_pcm.Consume(m_pcm.Readable());
        return;
    }
    // Output goes in whole pieces, and a remainder waits for the next frame. The tap sees each
    // piece after Input.
    while (m_pcm.Readable() >= WJ_AUDIO_PIECE_BYTES) {
        Input(m_pcm.ReadPtr(), WJ_AUDIO_PIECE_BYTES);
        if (m_tap)
            m_tap(m_pcm.ReadPtr(), WJ_AUDIO_PIECE_BYTES, m_tap_user);
        m_pcm.Consume(WJ_AUDIO_PIECE_BYTES);
    }
}

void BaseAudio::Stop()
{
    // Cleared first, so frames arriving during the stop return early in UpdateInside.
    m_enabled = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Close();
    }
    // Must happen before the buffers below are reset, since the capture thread appends to them.
    StopCaptureThread();
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        m_app_queue.clear();
        m_mic_queue.clear();
        m_mic_queued = 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pcm.Reset();
    m_mic_pcm.Reset();
    m_app_pcm.Reset();
    m_channels = m_bits = m_rate = 0;
    m_starting = true;
}

// ------------------------------------------------------------------ capture

void BaseAudio::ConfigureCapture(int bits, int rate, bool external_source, int encoding)
{
    std::lock_guard<std::mutex> lock(m_talk_mutex);
    // Talk is always mono.
    m_cap_channels = 1;
    m_cap_bits = bits;
    m_cap_rate = rate;
    m_external = external_source;
    m_aac = false;
    // AAC only sets a flag: no encoder is made, so EncodeStep fails every piece.
    if (encoding == WJ_ACODEC_AAC) {
        m_cap_encoding = encoding;
        m_aac = true;
    } else if (is_g726(encoding)) {
        m_cap_encoding = encoding;
        if (m_g726_encoder)
            g726_free(m_g726_encoder);
        m_g726_encoder = g726_init(nullptr, g726_rate(encoding), G726_ENCODING_LINEAR, G726_PACKING_LEFT);
    } else {
        // Any encoding that is neither AAC nor G.726 falls back to G.711 A-law.
        m_cap_encoding = WJ_ACODEC_G711A;
        if (!m_alaw_encoder)
            m_alaw_encoder = g711_init(nullptr, G711_ALAW);
    }
    // Drops any partly built talk frame; packs are written right after the frame head.
    m_talk_pos = WJ_FRAME_HEAD_LEN;
}

void BaseAudio::SetTalkCallback(WJPlayTalkDataCallback callback, void* user)
{
    std::lock_guard<std::mutex> lock(m_talk_mutex);
    m_talk_callback = callback;
    m_talk_user = user;
}

void BaseAudio::SetLevelCallback(WJAudioLevelCallback callback, void* user)
{
    std::lock_guard<std::mutex> lock(m_talk_mutex);
    m_level_callback = callback;
    m_level_user = user;
}

int BaseAudio::StartCapture()
{
    m_enabled = true;
    // Waits for a previous capture thread, so at most one runs.
    StopCaptureThread();
    m_capture_run = true;
    sl_event_reset(&m_capture_wake);
    sl_event_reset(&m_capture_exited);
    if (sl_task_add(&BaseAudio::CaptureThreadWorkItem, this) != 0) {
        m_capture_run = false;
        // With no thread started, exited is set so that a later stop does not wait forever.
        sl_event_set(&m_capture_exited);
    }
    if (!m_external) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The result of Open is ignored and StartCapture always returns 0. With an external source
        // no microphone is opened.
        Open();  // a microphone that cannot be opened captures nothing
    }
    return 0;
}

void BaseAudio::StopCaptureThread()
{
    // exchange wakes the thread only on the first stop after a start.
    if (m_capture_run.exchange(false))
        sl_event_set(&m_capture_wake);
    // A stop from a talk or level callback runs on the capture thread: it
    // ends once the callback returns.
    if (m_capture_thread.load() == std::this_thread::get_id())
        return;
    // Waiting from the capture thread itself would wait on its own exit, which is why the early
    // return above is needed.
    sl_event_wait(&m_capture_exited, SL_EVENT_INFINITE);
}

int BaseAudio::QueueApplicationPcm(const char* data, int length)
{
    // Only accepted when the source is external, with a length of 1 to WJ_TALK_MAX_PCM_BYTES.
    if (!data || length <= 0 || length > WJ_TALK_MAX_PCM_BYTES || !m_external)
        return -1;
    // While disabled, the data is dropped but 0 is still returned.
    if (m_enabled) {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        m_app_queue.emplace_back(data, data + length);
    }
    sl_event_set(&m_capture_wake);
    return 0;
}

long BaseAudio::CaptureThreadWorkItem(void* self)
{
    static_cast<BaseAudio*>(self)->CaptureThread();
    return 0;
}

void BaseAudio::CaptureThread()
{
    // Recorded so that StopCaptureThread can tell when it is called from this thread.
    m_capture_thread = std::this_thread::get_id();
    while (m_capture_run) {
        sl_event_wait(&m_capture_wake, SL_EVENT_INFINITE);
        if (!m_capture_run)
            break;
        std::deque<std::vector<uint8_t>> app, mic;
        {
            std::lock_guard<std::mutex> lock(m_queue_mutex);
            // Queues are swapped out under the lock, so producers never wait while encoding runs.
            app.swap(m_app_queue);
            mic.swap(m_mic_queue);
            m_mic_queued = 0;
        }
        // Microphone sound is encoded before application sound in each wake-up.
        for (const std::vector<uint8_t>& b : mic)
            m_mic_pcm.Append(b.data(), b.size());
        ProcessChunks(m_mic_pcm);
        for (const std::vector<uint8_t>& b : app)
            m_app_pcm.Append(b.data(), b.size());
        ProcessChunks(m_app_pcm);
    }
    // Clears the thread id before setting exited, so a new StartCapture sees a finished thread.
    m_capture_run = false;
    m_capture_thread = std::thread::id();
    sl_event_set(&m_capture_exited);
}

void BaseAudio::CaptureStep(const uint8_t* data, size_t length)
{
    // Single blocks larger than WJ_TALK_MAX_MIC_BYTES are dropped whole.
    if (!m_enabled || !data || length == 0 || length > WJ_TALK_MAX_MIC_BYTES)
        return;
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        m_mic_queue.emplace_back(data, data + length);
        m_mic_queued += length;
        // A capture thread held up by a slow callback loses the oldest sound.
        while (m_mic_queued > WJ_TALK_MAX_MIC_BYTES) {
            m_mic_queued -= m_mic_queue.front().size();
            m_mic_queue.pop_front();
        }
    }
    sl_event_set(&m_capture_wake);
}

// Returns 0 to 100 on a decibel scale over the mean absolute 16-bit sample. Example: a mean of
// 655.35 gives (20 × -2 + 96) × 100 / 96, which is 58.
int BaseAudio::Level(const uint8_t* chunk, size_t length)
{
    if (length < 2)
        return 0;
    double sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) {
        int16_t s;
        std::memcpy(&s, chunk + i, 2);
        sum += std::abs(static_cast<int>(s));
    }
    // sum × 2 / length equals sum divided by the number of samples.
    const double mean = sum * 2 / static_cast<double>(length);
    if (mean <= 0)
        return 0;
    const double value = (20 * std::log10(mean / 65535) + 96) * 100;
    const int level = static_cast<int>(value / 96);
    // Means below about 1.1 give negative values, which are clamped to 0. The peak int16 mean of
    // 32768 gives 93, not 100.
    return level < 0 ? 0 : level;
}

void BaseAudio::ProcessChunks(WJAudioBuffer& buffer)
{
    while (buffer.Readable() >= WJ_AUDIO_PIECE_BYTES) {
        WJAudioLevelCallback level;
        void* user;
        {
            std::lock_guard<std::mutex> lock(m_talk_mutex);
            level = m_level_callback;
            user = m_level_user;
        }
        if (level)
            level(Level(buffer.ReadPtr(), WJ_AUDIO_PIECE_BYTES), 0, user);
        // A failed encode drops everything still buffered, including partial pieces.
        if (EncodeStep(buffer.ReadPtr()) != 0) {
            buffer.Reset();
            return;
        }
        // A callback that called Stop has already reset the buffers, so the consume is skipped.
        if (!m_capture_run)
            return;  // stopped from a callback: the buffers were reset
        buffer.Consume(WJ_AUDIO_PIECE_BYTES);
    }
}

int BaseAudio::EncodeStep(const uint8_t* chunk)
{
    // Held across encoding and frame building; released only before the talk callback.
    std::unique_lock<std::mutex> lock(m_talk_mutex);
    int16_t samples[WJ_AUDIO_PIECE_BYTES / 2];
    std::memcpy(samples, chunk, sizeof(samples));
    uint8_t coded[WJ_AUDIO_PIECE_BYTES];
    int n;
    if (is_g726(m_cap_encoding)) {
        // Returns 0, so the piece is consumed but produces no output.
        if (!m_g726_encoder)
            return 0;  // nothing encoded for this chunk
        n = g726_encode(m_g726_encoder, coded, samples, WJ_AUDIO_PIECE_BYTES / 2);
    } else if (m_cap_encoding == WJ_ACODEC_G711A && m_alaw_encoder) {
        n = g711_encode(m_alaw_encoder, coded, samples, WJ_AUDIO_PIECE_BYTES / 2);
    } else {
        return -1;  // AAC (never encoded here) or no encoder
    }
    if (n < 1)
        return -1;

    uint8_t* frame = m_talk_frame.data();
    wj_audio_write_pack_head(frame + m_talk_pos, static_cast<uint16_t>(n + WJ_AUDIO_PACK_HEAD_LEN));
    std::memcpy(frame + m_talk_pos + WJ_AUDIO_PACK_HEAD_LEN, coded, static_cast<size_t>(n));
    m_talk_pos += static_cast<size_t>(n) + WJ_AUDIO_PACK_HEAD_LEN;
    const size_t c = m_talk_pos;
    // The frame is sent once the write position passes WJ_TALK_FRAME_BYTES, or when it is below it
    // by less than n bytes.
    const bool finished = c > WJ_TALK_FRAME_BYTES || (c < WJ_TALK_FRAME_BYTES && c + n > WJ_TALK_FRAME_BYTES);
    if (!finished)
        return 0;

    if (m_talk_callback) {
        __WJ_FRAME_S__* head = reinterpret_cast<__WJ_FRAME_S__*>(frame);
        std::memset(head, 0, WJ_FRAME_HEAD_LEN);
        wj_frame_set_magic(head);
        head->FrameType = WJ_FRAME_A;
        head->EncodeType = static_cast<uint8_t>(m_cap_encoding);
        head->FrameNo = ++m_frame_counter;
        head->FrameSize = static_cast<uint32_t>(c - WJ_FRAME_HEAD_LEN);
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        // Microseconds truncated to whole milliseconds. Example: tv_usec 123456 becomes 123000.
        head->Time = static_cast<uint64_t>(tv.tv_sec) * 1000000ull + static_cast<uint64_t>(tv.tv_usec / 1000) * 1000ull;
        head->Pts = head->Time;
        head->AudioHead.SampleRate = static_cast<uint32_t>(m_cap_rate);
        head->AudioHead.Channels = static_cast<uint8_t>(m_cap_channels);
        head->AudioHead.BitsPerSample = static_cast<uint8_t>(m_cap_bits);
        // Set from the last pack's size.
        head->AudioHead.PackLen = static_cast<uint16_t>(n + WJ_AUDIO_PACK_HEAD_LEN);
        if (!m_talk_logged) {
            m_talk_logged = true;
            wj_diag_printf("===quobb [audio record]:channel:%d, bit_per_sample:%d, sample_rate:%d, encode:%d\n",
                        m_cap_channels, m_cap_bits, m_cap_rate, m_cap_encoding);
        }
        // The callback gets a frame of its own and runs without our lock.
        const std::vector<uint8_t> out(frame, frame + c);
        WJPlayTalkDataCallback callback = m_talk_callback;
        void* user = m_talk_user;
        // Reset before unlocking, so a callback that reconfigures or stops capture sees an empty
        // frame.
        m_talk_pos = WJ_FRAME_HEAD_LEN;
        lock.unlock();
        callback(static_cast<int>(out.size()), reinterpret_cast<const char*>(out.data()), user);
        return 0;
    }
    // Without a talk callback, the finished frame is discarded.
    m_talk_pos = WJ_FRAME_HEAD_LEN;
    return 0;
}
