#pragma once
// A sound device of a play instance. The base holds what every device
// shares: decoding G.711 and G.726 packs into 16-bit PCM with a start
// threshold (output), and capturing PCM, measuring its level and encoding it
// into private audio frames (capture for two-way talk).
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "WJAudioBuffer.h"
#include "WJPlay.h"
#include "sl_event.h"

struct g711_state_s;
struct g726_state_s;

enum : int {
    WJ_AUDIO_MODE_OUTPUT = 2,
    WJ_AUDIO_MODE_CAPTURE = 4,
};

// PCM pieces handed to an output device, and chunks of captured PCM.
#define WJ_AUDIO_PIECE_BYTES 960
// Played only once this much PCM is buffered at the start.
#define WJ_AUDIO_START_BYTES 1920
// A talk frame is finished at about this many bytes.
#define WJ_TALK_FRAME_BYTES 1400
// PCM an application may hand in for talk at once.
#define WJ_TALK_MAX_PCM_BYTES (1024 * 1024)
// Microphone PCM waiting for the capture thread; beyond it the oldest goes.
#define WJ_TALK_MAX_MIC_BYTES (256 * 1024)

typedef WJPlayAudioDbCallback WJAudioLevelCallback;

class BaseAudio {
public:
    explicit BaseAudio(int mode);
    virtual ~BaseAudio();
    BaseAudio(const BaseAudio&) = delete;
    BaseAudio& operator=(const BaseAudio&) = delete;

    // PCM to the device; -1 when it cannot take it.
    virtual int Input(const uint8_t* data, int length) = 0;
    virtual int SetVolume(int volume) = 0;
    virtual int GetVolume() = 0;
    virtual int SetMute(bool mute) = 0;
    virtual int GetMute() = 0;
    virtual int Hook() { return 0; }
    virtual int Open() = 0;
    virtual int Close() = 0;

    int Mode() const { return m_mode; }
    std::mutex& Mutex() { return m_mutex; }

    // One audio frame for playing (the caller holds Mutex()): 0, or -1
    // when the frame is refused.
    int UpdateInside(const __WJ_FRAME_S__* frame, int length);

    // Playback format in force (0 until the first frame).
    int Channels() const { return m_channels; }
    int Bits() const { return m_bits; }
    int Rate() const { return m_rate; }

    void SetCallbacks(const WJPlayManyCallbacksParam& block);
    // Receives every 960-byte piece handed to the device (tests, meters).
    void SetPcmTap(void (*tap)(const uint8_t*, int, void*), void* user);

    // Stops the device: closed, capture thread ended, buffers reset, the
    // playback format forgotten. Enabled again by the next start.
    void Stop();

    // ---- capture for two-way talk
    // The capture format and encoding (10 AAC is refused by the caller).
    void ConfigureCapture(int bits, int rate, bool external_source, int encoding);
    bool CaptureConfigured() const { return m_cap_channels || m_cap_bits || m_cap_rate; }
    int CaptureEncoding() const { return m_cap_encoding; }
    bool ExternalSource() const { return m_external; }
    // Starts capturing: the thread that encodes (and calls the talk and level
    // callbacks) and, unless the PCM comes from the application, the
    // microphone. 0.
    int StartCapture();
    void SetTalkCallback(WJPlayTalkDataCallback callback, void* user);
    void SetLevelCallback(WJAudioLevelCallback callback, void* user);
    // Application PCM for the encoder: 0, or -1 when refused.
    int QueueApplicationPcm(const char* data, int length);
    // Microphone PCM (the capture stream's callback, on the sound server's
    // loop): queued for the capture thread, nothing else is done there.
    void CaptureStep(const uint8_t* data, size_t length);

    // The level step of a chunk of 16-bit samples: 0 for silence, about 93
    // at full scale, never negative.
    static int Level(const uint8_t* chunk, size_t length);

protected:
    void PlayBuffered();
    int DecodePack(const __WJ_FRAME_S__* head, const uint8_t* data, int length);
    void ResetDecoders();
    // Encodes one chunk of 480 samples into the talk frame; -1 on failure.
    int EncodeStep(const uint8_t* chunk);
    void ProcessChunks(WJAudioBuffer& buffer);
    static long CaptureThreadWorkItem(void* self);
    void CaptureThread();
    void StopCaptureThread();

    const int m_mode;
    std::mutex m_mutex;
    std::atomic<bool> m_enabled{true};

    // Playback.
    int m_channels = 0;
    int m_bits = 0;
    int m_rate = 0;
    int m_encode_type = -1;
    WJAudioBuffer m_pcm;
    bool m_starting = true;
    g711_state_s* m_alaw = nullptr;
    g711_state_s* m_ulaw = nullptr;
    g726_state_s* m_g726_decoder = nullptr;
    bool m_aac = false;
    std::vector<uint8_t> m_scratch;
    WJPlayManyCallbacksParam m_callbacks;
    void (*m_tap)(const uint8_t*, int, void*) = nullptr;
    void* m_tap_user = nullptr;

    // Capture.
    int m_cap_channels = 0;
    int m_cap_bits = 0;
    int m_cap_rate = 0;
    int m_cap_encoding = 1;
    bool m_external = false;
    g711_state_s* m_alaw_encoder = nullptr;
    g726_state_s* m_g726_encoder = nullptr;
    std::vector<uint8_t> m_talk_frame;  // head and packs under construction
    size_t m_talk_pos = WJ_FRAME_HEAD_LEN;
    uint32_t m_frame_counter = 0;
    bool m_talk_logged = false;
    std::mutex m_talk_mutex;  // callbacks and the frame under construction
    WJPlayTalkDataCallback m_talk_callback = nullptr;
    void* m_talk_user = nullptr;
    WJAudioLevelCallback m_level_callback = nullptr;
    void* m_level_user = nullptr;
    std::mutex m_queue_mutex;
    std::deque<std::vector<uint8_t>> m_app_queue;
    std::deque<std::vector<uint8_t>> m_mic_queue;
    size_t m_mic_queued = 0;  // bytes in m_mic_queue
    WJAudioBuffer m_mic_pcm;
    WJAudioBuffer m_app_pcm;
    std::atomic<bool> m_capture_run{false};
    std::atomic<std::thread::id> m_capture_thread{};  // while it runs
    sl_event m_capture_wake;    // auto-reset
    sl_event m_capture_exited;  // manual-reset: set while no thread runs
};
