#include "FakePlaybackDevice.h"

#include <chrono>

#include "FakeBytes.h"

namespace wjfake {

namespace {

// A date-time of 8 bytes: year, month, day, hour, minute, second, spare.
bool valid_date(const uint8_t* p)
{
    const unsigned year = le16(p);
    return year >= 1970 && year <= 2100 && p[2] >= 1 && p[2] <= 12 && p[3] >= 1 && p[3] <= 31 && p[4] < 24 &&
           p[5] < 60 && p[6] < 60;
}

bool valid_range(const std::vector<uint8_t>& body)
{
    return body.size() == 16 && valid_date(&body[0]) && valid_date(&body[8]);
}

}  // namespace

FakePlaybackDevice::FakePlaybackDevice(FakeBinaryConfig config) : m_streams(std::move(config), {121, 404})
{
    m_streams.set_responder([this](const BinaryMessage& m, std::vector<ScriptedReply>&) { return read(m); });
}

std::shared_ptr<StreamConnection> FakePlaybackDevice::current() const
{
    const int n = m_streams.connections();
    return n > 0 ? m_streams.connection(n - 1) : nullptr;
}

void FakePlaybackDevice::set_confirm(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_confirm = on;
}

bool FakePlaybackDevice::read(const BinaryMessage& m)
{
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
        ok = (m.sub >= 1 && m.sub <= 9 && m.body.empty()) || (m.sub >= 20 && m.sub <= 26 && valid_range(m.body));
        confirmation = 7;
        break;
    default:
        break;
    }
    if (!ok)
        ++m_errors;
    std::shared_ptr<StreamConnection> c = current();
    bool confirm = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back({m.main, m.sub, m.body, c ? c->index() : -1});
        confirm = m_confirm && ok && confirmation != 0;
    }
    m_changed.notify_all();
    if (confirm && c)
        c->send_raw(control_packet(confirmation, 0));
    // Nothing is answered on a stream: silence.
    return true;
}

std::vector<PlaybackMessage> FakePlaybackDevice::messages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

std::size_t FakePlaybackDevice::count(uint16_t main, int sub) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t n = 0;
    for (const auto& m : m_messages)
        if (m.main == main && (sub < 0 || m.sub == sub))
            ++n;
    return n;
}

bool FakePlaybackDevice::wait_count(uint16_t main, int sub, std::size_t n, int timeout_ms) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        std::size_t k = 0;
        for (const auto& m : m_messages)
            if (m.main == main && (sub < 0 || m.sub == sub))
                ++k;
        return k >= n;
    });
}

}  // namespace wjfake
