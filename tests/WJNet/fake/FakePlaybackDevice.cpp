/*
 * Checks each message a client sends on an open playback stream against the command table, counts
 * any that break it, records all of them with their connection index, and may confirm seeks and
 * play modes on the same connection. The FakeStreamDevice is built to accept opening commands 121
 * and 404 and hands every later message to read() through the responder set in the constructor, on
 * its own threads. set_confirm may run on the test's thread meanwhile, so read() takes both
 * settings under m_mutex.
 */
#include "FakePlaybackDevice.h"

#include <chrono>
#include <cstring>

#include "FakeBytes.h"

namespace wjfake {

namespace {

// A date-time of 8 bytes: year, month, day, hour, minute, second, spare.
bool valid_date(const uint8_t* p)
{
    // The year is 16 bits little-endian, 1970 to 2100; the day is only held to 1 to 31, so a date
    // such as February 31 passes.
    const unsigned year = le16(p);
    return year >= 1970 && year <= 2100 && p[2] >= 1 && p[2] <= 12 && p[3] >= 1 && p[3] <= 31 && p[4] < 24 &&
           p[5] < 60 && p[6] < 60;
}

bool valid_range(const std::vector<uint8_t>& body)
{
    // Exactly 16 bytes: the begin date at 0, the end date at 8.
    return body.size() == 16 && valid_date(&body[0]) && valid_date(&body[8]);
}

}  // namespace

FakePlaybackDevice::FakePlaybackDevice(FakeBinaryConfig config) : m_streams(std::move(config), {121, 404})
{
    // The scripted reply list is ignored, and read() always returns true.
    m_streams.set_responder(StreamResponder(
        [this](StreamConnection& c, const BinaryMessage& m, std::vector<ScriptedReply>&) { return read(c, m); }));
}

std::shared_ptr<StreamConnection> FakePlaybackDevice::current() const
{
    const int n = m_streams.connections();
    // The newest is the highest index; null before the first connection.
    return n > 0 ? m_streams.connection(n - 1) : nullptr;
}

void FakePlaybackDevice::set_confirm(bool on, bool envelopes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_confirm = on;
    m_envelopes = envelopes;
}

std::vector<uint8_t> control_envelope(uint16_t command)
{
    // Outer head (main 10003), the 272-byte block, the inner head, the frame head.
    std::vector<uint8_t> out(16 + 272 + 16 + 40, 0);
    // Main command at 4, then 328 bytes (272 + 16 + 40) as the length after the outer head, and 1
    // at 12.
    put16(&out[4], 10003);
    put32(&out[8], 272 + 16 + 40);
    put32(&out[12], 1);
    uint8_t* block = &out[16];
    put32(block, 272);
    put32(block + 4, 1);
    std::memcpy(block + 16, "TEDDV1  ", 8);
    put32(block + 24, 4);
    uint8_t* inner = block + 272;
    // The inner head carries the command and a length of 40 for the zeroed frame head after it.
    put16(inner + 4, command);
    put32(inner + 8, 40);
    return out;
}

bool FakePlaybackDevice::read(StreamConnection& c, const BinaryMessage& m)
{
    // An unknown main command leaves ok false and counts as an error.
    bool ok = false;
    uint8_t confirmation = 0;
    switch (m.main) {
    case 122:
        ok = (m.sub == 121 || m.sub == 122) && m.body.empty();
        break;
    case 32:
        ok = m.sub == 0 && m.body.empty();
        break;
    case 123:
    case 405:
        ok = m.sub == 0 && valid_range(m.body);
        confirmation = 1;
        break;
    case 124:
        // Subs 1 to 9 take no body and subs 20 to 26 need a range, so 124/5 with a body is an
        // error.
        ok = (m.sub >= 1 && m.sub <= 9 && m.body.empty()) || (m.sub >= 20 && m.sub <= 26 && valid_range(m.body));
        confirmation = 7;
        break;
    default:
        break;
    }
    if (!ok)
        ++m_errors;
    bool confirm = false, envelopes = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // 122 and 32 have confirmation 0 and are never confirmed, nor is any message that failed
        // its check.
        confirm = m_confirm && ok && confirmation != 0;
        envelopes = m_envelopes;
    }
    // Each message, bad ones included, is recorded before the confirmation is written, so a test
    // that sees the confirmation at the client finds the message already counted.
    m_messages.push({m.main, m.sub, m.body, c.index()});
    // On the connection that asked.
    if (confirm)
        c.send_raw(envelopes ? control_envelope(confirmation) : control_packet(confirmation, 0));
    // Nothing is answered on a stream: silence.
    return true;
}

std::vector<PlaybackMessage> FakePlaybackDevice::messages() const { return m_messages.snapshot(); }

std::size_t FakePlaybackDevice::count_in(const std::vector<PlaybackMessage>& messages, uint16_t main, int sub,
                                         int connection)
{
    // A negative sub or connection matches any.
    std::size_t n = 0;
    for (const auto& m : messages)
        if (m.main == main && (sub < 0 || m.sub == sub) && (connection < 0 || m.connection == connection))
            ++n;
    return n;
}

std::size_t FakePlaybackDevice::count(uint16_t main, int sub, int connection) const
{
    return count_in(m_messages.snapshot(), main, sub, connection);
}

bool FakePlaybackDevice::wait_count(uint16_t main, int sub, std::size_t n, int timeout_ms, int connection) const
{
    // The count is tested against the recorded list, at most until timeout_ms.
    return m_messages.wait(
        [&](const std::vector<PlaybackMessage>& messages) { return count_in(messages, main, sub, connection) >= n; },
        timeout_ms);
}

}  // namespace wjfake
