#pragma once
// A fake recorder that plays recordings back: the stream device opened
// with main command 121 (playback) or 404 (key-frame capture), and a
// full-duplex reader of what the client sends on an open stream while the
// test pushes frames: requests for more (122/121) and "full" (122/122),
// seeks (123/0, in capture 405/0, 16 bytes: begin and end date-times),
// play modes (124/1 to 124/9 without body, 124/20 to 124/26 with a range)
// and heartbeats (32/0). Anything else on an open stream, a body of the
// wrong length or a range that is not a date is a format error.
//
// Seeks and play modes are confirmed with a control packet (type 1 for a
// seek, 7 for a play mode) unless confirmations are withheld.
//
// Written from the protocol's byte tables; it shares no code with the
// network library.
//
// Threads: the stream device's threads call the reader; m_mutex guards the
// message list and the settings.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "FakeStreamDevice.h"
#include "Recorder.h"
#include "WaitLimit.h"

namespace wjfake {

struct PlaybackMessage {
    uint16_t main = 0;
    uint16_t sub = 0;
    std::vector<uint8_t> body;
    int connection = -1;  // index of the stream connection it came on
};

// A control of a stream in whole frames (protection mode 4): a plain media
// frame envelope whose inner head carries the command (1, 2, 4, 7, 68)
// around an empty 40-byte frame head.
std::vector<uint8_t> control_envelope(uint16_t command);

class FakePlaybackDevice {
public:
    explicit FakePlaybackDevice(FakeBinaryConfig config = {});
    FakePlaybackDevice(const FakePlaybackDevice&) = delete;
    FakePlaybackDevice& operator=(const FakePlaybackDevice&) = delete;

    uint16_t port() const { return m_streams.port(); }
    FakeStreamDevice& streams() { return m_streams; }
    // The newest stream connection (null before the first).
    std::shared_ptr<StreamConnection> current() const;

    // Confirmations as control envelopes (a stream in whole frames).
    void set_confirm(bool on, bool envelopes = false);
    std::vector<PlaybackMessage> messages() const;
    // Messages of that main command (and sub command, unless -1), on any
    // stream connection or on the one of that index.
    std::size_t count(uint16_t main, int sub = -1, int connection = -1) const;
    bool wait_count(uint16_t main, int sub, std::size_t n, int timeout_ms = wjkit::kEventLimitMs,
                    int connection = -1) const;
    // Format errors of the reader and of the stream device.
    int errors() const { return m_errors.load() + m_streams.errors(); }

private:
    bool read(StreamConnection& c, const BinaryMessage& m);
    static std::size_t count_in(const std::vector<PlaybackMessage>& messages, uint16_t main, int sub, int connection);

    std::atomic<int> m_errors{0};
    wjkit::Recorder<PlaybackMessage> m_messages;
    mutable std::mutex m_mutex;  // guards the two choices below
    bool m_confirm = true;
    bool m_envelopes = false;
    // Last: its threads call read(), so it stops before the members above go.
    FakeStreamDevice m_streams;
};

}  // namespace wjfake
