#pragma once
// Helpers of the device services' tests (talk, thumbnails, downloads): a
// device object logged in to a fake at 127.0.0.1, private media frames,
// and a recorder of status codes that tests wait on.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BaseRecordFile.h"
#include "DevConnection.h"
#include "FakeMediaStream.h"
#include "NetTestUtil.h"
#include "WaitLimit.h"

namespace wjsvc_test {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kSessionId = 0x11223344;

inline void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// A device object logged in to a fake at 127.0.0.1:port. digest 4 makes
// the services use envelopes (an SRP exchange first).
inline std::unique_ptr<DevConnection> logged_in_device(uint16_t port, const char* protocol = "media",
                                                       uint32_t digest = 0, bool logged_in = true,
                                                       session_status_callback status = nullptr, void* user = nullptr)
{
    auto dev = std::make_unique<DevConnection>();
    session_param b;
    b.address = b.real_address = "127.0.0.1";
    b.port = b.real_port = port;
    b.log_prefix = "[127.0.0.1:" + std::to_string(port) + "]";
    b.protocol = protocol;
    b.user = "admin";
    b.password = "secret";
    b.login_session_value = kSessionId;
    b.digest_request_type = digest;
    b.status_callback = status;
    b.user_data = user;
    dev->set_login(b, 0);
    if (logged_in)
        dev->update_login(DevConnection::login_done, b);
    return dev;
}

// Every frame of a record file, read back through its reader.
inline std::vector<Bytes> read_back(const std::string& path)
{
    std::vector<Bytes> frames;
    std::unique_ptr<CBaseRecordFile> file(CBaseRecordFile::CreateByExtension(path.c_str()));
    if (!file || file->Open(path.c_str(), true, nullptr, false, nullptr) != WJ_RECORD_OK)
        return frames;
    std::vector<uint8_t> buf(1 << 22);
    for (;;) {
        int len = static_cast<int>(buf.size());
        if (file->ReadFrame(buf.data(), len) != WJ_RECORD_OK || len < 40)
            break;
        __WJ_FRAME_S__ head;
        std::memcpy(&head, buf.data(), sizeof(head));
        frames.emplace_back(buf.begin(), buf.begin() + 40 + head.FrameSize);
    }
    file->Close();
    return frames;
}

// Codes (and values) in arrival order, waited on by the test.
class Recorder {
public:
    void add(unsigned code, unsigned value = 0, unsigned index = 0)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.push_back({code, value, index});
        m_cond.notify_all();
    }
    struct Item {
        unsigned code, value, index;
    };
    std::vector<Item> items() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items;
    }
    std::vector<unsigned> codes() const
    {
        std::vector<unsigned> c;
        for (const Item& i : items())
            c.push_back(i.code);
        return c;
    }
    bool wait_code(unsigned code, int ms = wjkit::kEventLimitMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            return std::any_of(m_items.begin(), m_items.end(), [&](const Item& i) { return i.code == code; });
        });
    }
    static void status(unsigned code, void* self) { static_cast<Recorder*>(self)->add(code); }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Item> m_items;
};

}  // namespace wjsvc_test
