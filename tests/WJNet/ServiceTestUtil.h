#pragma once
// Helpers of the device services' tests: device objects that look logged
// in to a fake on loopback, private media frames, and recorders of the
// codes a service reports that tests wait on. The upgrade, picture and
// alarm tests use wjnet_test; talk, thumbnail and download tests wjsvc_test.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BaseRecordFile.h"
#include "DevConnection.h"
#include "FakeHttpDevice.h"
#include "FakeMediaStream.h"
#include "HttpAPI/GetPrivateKey.h"
#include "NetTestUtil.h"
#include "Recorder.h"
#include "link/InnerLink.h"
#include "WaitLimit.h"
#include "sl_task.h"

namespace wjnet_test {

constexpr uint32_t kSessionId = 0x11223344;

// A device object logged in to a fake at 127.0.0.1:port (not running: no
// session of its own is started).
// The login fields of a device object on a fake at 127.0.0.1:port.
inline void fill_loopback(session_param& b, uint16_t port, const char* protocol)
{
    b.address = b.real_address = "127.0.0.1";
    b.port = b.real_port = port;
    b.log_prefix = "[127.0.0.1:" + std::to_string(port) + "]";
    b.protocol = protocol;
    b.login_session_value = kSessionId;
}

// A device object with that login, logged in unless asked otherwise (not
// running: no session of its own is started).
inline std::unique_ptr<DevConnection> device_with(const session_param& b, bool logged_in = true)
{
    auto dev = std::make_unique<DevConnection>();
    dev->set_login(b, 0);
    if (logged_in)
        dev->update_login(DevConnection::login_done, b);
    return dev;
}

// The same with a message protection mode and an HTTP session (cookie, token).
inline std::unique_ptr<DevConnection> logged_in_device(uint16_t port, const char* protocol = "media",
                                                       uint8_t mode = 0, bool logged_in = true)
{
    session_param b;
    fill_loopback(b, port, protocol);
    b.message_protection_mode = mode;
    b.cookie = "sid=7";
    b.csrf_token = "tok7";
    return device_with(b, logged_in);
}

// Every worker of the pool waits for work again: no service task is left
// running (false when one still runs after the common limit).
inline bool pool_idle()
{
    return wait_until([] { return sl_task_idle_count() == sl_task_worker_count(); }, wjkit::kEventLimitMs);
}

// A device object logged in by its device ID through the local P2P
// service (login type 2, no lookup server), whose tunnel ends at
// 127.0.0.1:port; with an HTTP session (cookie, token).
inline std::unique_ptr<DevConnection> logged_in_by_id(uint16_t port, const char* protocol, const std::string& id)
{
    session_param b;
    fill_loopback(b, port, protocol);
    b.address = id;
    b.tls_pin_id = id;  // as the session leaves it for a device found by its ID
    b.cookie = "sid=7";
    b.csrf_token = "tok7";
    auto dev = std::make_unique<DevConnection>();
    dev->set_login(b, 2);
    dev->update_login(DevConnection::login_done, b);
    return dev;
}

// What a service's callback reported: a code with an optional value and
// bytes, and when it came.
struct CodeEntry {
    unsigned code;
    uintptr_t value;
    std::vector<uint8_t> bytes;
    std::chrono::steady_clock::time_point at;
};

// Codes with an optional value and bytes, in the order they came.
struct CodeLog : wjkit::Recorder<CodeEntry> {
    using entry = CodeEntry;

    void add(unsigned code, uintptr_t value = 0, std::vector<uint8_t> bytes = {})
    {
        push({code, value, std::move(bytes), std::chrono::steady_clock::now()});
    }
    std::vector<entry> all() const { return snapshot(); }
    std::vector<unsigned> codes() const
    {
        std::vector<unsigned> out;
        for (const entry& e : all())
            out.push_back(e.code);
        return out;
    }
    bool wait_code(unsigned code, int ms = wjkit::kEventLimitMs)
    {
        return wait_any([code](const entry& e) { return e.code == code; }, ms);
    }
};

}  // namespace wjnet_test


namespace wjsvc_test {

using Bytes = std::vector<uint8_t>;
using wjnet_test::kSessionId;

inline void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// The login of a device object on a fake at 127.0.0.1:port.
inline session_param loopback_login(uint16_t port, const char* protocol)
{
    session_param b;
    wjnet_test::fill_loopback(b, port, protocol);
    b.user = "admin";
    b.password = "secret";
    return b;
}

using wjnet_test::device_with;

// An HTTP session (cookie, token) and stream encryption on the login: the
// services of a device logged in over the HTTP API then take the inner path.
inline void add_http_session(session_param& b)
{
    b.cookie = "session=1";
    b.csrf_token = "tok";
    b.encryption_enabled = 1;
}

// A device object logged in to a fake at 127.0.0.1:port. digest 4 makes
// the services use envelopes (an SRP exchange first); http_session: with
// add_http_session.
inline std::unique_ptr<DevConnection> logged_in_device(uint16_t port, const char* protocol = "media",
                                                       uint32_t digest = 0, bool logged_in = true,
                                                       session_status_callback status = nullptr, void* user = nullptr,
                                                       bool http_session = false)
{
    session_param b = loopback_login(port, protocol);
    b.digest_request_type = digest;
    b.status_callback = status;
    b.user_data = user;
    if (http_session)
        add_http_session(b);
    return device_with(b, logged_in);
}

// A device logged in over its HTTP API (the fake HTTP device) with stream
// encryption on, so that its services take the inner path: the stream key
// answer is given while give_key() is true (else status 500), each request
// is timed, and the inner stream clients reach the fake media device.
struct InnerDevice {
    explicit InnerDevice(std::function<bool()> give_key = [] { return true; }) : media(stream_key())
    {
        http.on("/API/Web/Get_Private_Key", [this, give_key](const wjfake::HttpRequestRecord&) {
            asked.push(std::chrono::steady_clock::now());
            wjfake::HttpReply r;
            if (!give_key()) {
                r.status = 500;
                return r;
            }
            r.body = "{\"id_keys\":[{\"id\":\"key-1\",\"key\":"
                     "\"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\"}]}";
            return r;
        });
        GetPrivateKey::set_inner_port_for_tests(media.port());
        dev = logged_in_device(http.port(), "http", 0, true, nullptr, nullptr, true);
    }
    ~InnerDevice() { GetPrivateKey::set_inner_port_for_tests(0); }
    InnerDevice(const InnerDevice&) = delete;
    InnerDevice& operator=(const InnerDevice&) = delete;

    // The stream key given: bytes 0 to 31.
    static Bytes stream_key()
    {
        Bytes key(32);
        for (int i = 0; i < 32; ++i)
            key[i] = static_cast<uint8_t>(i);
        return key;
    }
    std::vector<std::chrono::steady_clock::time_point> key_requests() { return asked.snapshot(); }

    // When the stream key was asked for, in order.
    wjkit::Recorder<std::chrono::steady_clock::time_point> asked;
    wjfake::FakeHttpDevice http;
    wjfake::FakeMediaDevice media;
    std::unique_ptr<DevConnection> dev;
};

// Stops a service handle at the end of a scope (also when an assertion
// returns early), before the device object it uses goes.
template <void (*Stop)(void**)>
struct StopAtExit {
    void*& handle;
    ~StopAtExit() { Stop(&handle); }
};

// The UTC date of whole seconds us / 10^6.
inline DateTime date_of(uint64_t us)
{
    const time_t t = static_cast<time_t>(us / 1000000);
    struct tm tm {};
    gmtime_r(&t, &tm);
    DateTime d{};
    d.year = static_cast<unsigned short>(tm.tm_year + 1900);
    d.month = static_cast<unsigned char>(tm.tm_mon + 1);
    d.day = static_cast<unsigned char>(tm.tm_mday);
    d.hour = static_cast<unsigned char>(tm.tm_hour);
    d.minute = static_cast<unsigned char>(tm.tm_min);
    d.second = static_cast<unsigned char>(tm.tm_sec);
    return d;
}

// Every frame of a record file, read back through its reader.
inline std::vector<Bytes> read_back(const std::string& path)
{
    std::vector<Bytes> frames;
    std::unique_ptr<CBaseRecordFile> file(CBaseRecordFile::CreateByExtension(path.c_str()));
    if (!file || file->Open(path.c_str(), true, nullptr, false, nullptr) != WJ_RECORD_OK)
        return frames;
    // Room for the largest frame: none is larger than its file with the
    // stream heads a reader may add (4 MiB is costly to fill for each file).
    struct stat st {};
    const std::size_t most = 1 << 22;
    const std::size_t size = ::stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) + 65536 : most;
    std::vector<uint8_t> buf(std::min(size, most));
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
struct RecorderItem {
    unsigned code, value, index;
};
class Recorder : public wjkit::Recorder<RecorderItem> {
public:
    using Item = RecorderItem;
    void add(unsigned code, unsigned value = 0, unsigned index = 0) { push({code, value, index}); }
    std::vector<Item> items() const { return snapshot(); }
    std::vector<unsigned> codes() const
    {
        std::vector<unsigned> c;
        for (const Item& i : items())
            c.push_back(i.code);
        return c;
    }
    bool wait_code(unsigned code, int ms = wjkit::kEventLimitMs)
    {
        return wait_any([code](const Item& i) { return i.code == code; }, ms);
    }
    static void status(unsigned code, void* self) { static_cast<Recorder*>(self)->add(code); }
};

// Local file names of 512 bytes each, as the downloads by file take them.
inline std::vector<char> names_of(const std::vector<std::string>& paths)
{
    std::vector<char> n(paths.size() * 512, 0);
    for (std::size_t i = 0; i < paths.size(); ++i)
        std::snprintf(&n[i * 512], 512, "%s", paths[i].c_str());
    return n;
}

// A download by file of count 48-byte entries into names, reported to
// callback with user.
inline WJNetDownloadByFileParam by_file(const NewRecordDetailRsp* entries, int count, const std::vector<char>& names,
                                        WJNetDownloadStatusCallbackEx callback, void* user)
{
    WJNetDownloadByFileParam p{};
    p.entry_kind = 2;
    p.entries = entries;
    p.names = names.data();
    p.count = count;
    p.callback = callback;
    p.user = user;
    return p;
}

// The codes of a download other than its progress (295), in order.
inline std::vector<unsigned> ends_of(const Recorder& r)
{
    std::vector<unsigned> ends;
    for (const Recorder::Item& i : r.items())
        if (i.code != 295)
            ends.push_back(i.code);
    return ends;
}

// Holds whatever reaches a test seam of the inner link (the seam is handed
// `hold` and the object), until let go: at the latest when the object goes,
// or after the common limit.
class HeldAtSeam {
public:
    HeldAtSeam() = default;
    HeldAtSeam(const HeldAtSeam&) = delete;
    HeldAtSeam& operator=(const HeldAtSeam&) = delete;

    bool wait_held()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(wjkit::kEventLimitMs), [this] { return m_held; });
    }
    void let_go()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_go = true;
        m_cond.notify_all();
    }

protected:
    static void hold(void* user)
    {
        auto* self = static_cast<HeldAtSeam*>(user);
        std::unique_lock<std::mutex> lock(self->m_mutex);
        self->m_held = true;
        self->m_cond.notify_all();
        self->m_cond.wait_for(lock, std::chrono::milliseconds(wjkit::kEventLimitMs), [self] { return self->m_go; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_held = false;
    bool m_go = false;
};

// Holds every inner stream's start of its client, once the client was
// started and before the stream keeps its handle.
class HeldInnerStart : public HeldAtSeam {
public:
    HeldInnerStart() { wj::link::InnerLink::set_start_hook(&HeldAtSeam::hold, static_cast<HeldAtSeam*>(this)); }
    ~HeldInnerStart()
    {
        let_go();
        wj::link::InnerLink::set_start_hook(nullptr, nullptr);
    }
};

}  // namespace wjsvc_test
