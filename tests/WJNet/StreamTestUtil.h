#pragma once
// Helpers of the stream client tests: start texts for the fake device, the
// statuses and frames a stream delivers, the library's log in a file of the
// test's own, and short timings.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "FakeHttpDevice.h"
#include "FakeMediaStream.h"
#include "NetTestUtil.h"
#include "Recorder.h"
#include "WJNet.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "HttpAPI/Net/src/io/wj_net_init.h"
#include "HttpAPI/Net/src/stream/wj_net_stream.h"
#include "WaitLimit.h"

namespace wjstream_test {

using Bytes = std::vector<uint8_t>;

inline Bytes stream_key()
{
    Bytes key(32);
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<uint8_t>(i);
    return key;
}

// stream_key() as hex text.
inline const char* stream_key_hex() { return "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"; }

// The stream key fetch of a fake device's HTTP API: id "key-1", stream_key().
inline void serve_stream_key(wjfake::FakeHttpDevice& http)
{
    http.on_json("/API/Web/Get_Private_Key",
                 std::string("{\"id_keys\":[{\"id\":\"key-1\",\"key\":\"") + stream_key_hex() + "\"}]}");
}

// The start text of a stream on the fake device's port; extra members are
// added to (or replace) the session keys.
inline std::string start_json(uint16_t port, const Json::Value& extra = Json::Value(Json::objectValue))
{
    Json::Value root(Json::objectValue);
    root["id"] = "key-1";
    root["key"] = stream_key_hex();
    root["ip"] = "127.0.0.1";
    root["media port"] = port;
    root["channel"] = 1;
    for (const std::string& name : extra.getMemberNames())
        root[name] = extra[name];
    return wjfake::json_text(root);
}

// What a stream hands to its callbacks.
class Sink {
public:
    static void on_status(const char* json, void* user) { static_cast<Sink*>(user)->m_statuses.emplace(json); }
    static bool on_data(const char* data, int length, void* user)
    {
        auto* self = static_cast<Sink*>(user);
        std::function<void(const char*, int)> hook;
        bool accept = true;
        {
            // The answer is the one set when the frame is recorded.
            std::lock_guard<std::mutex> lock(self->m_mutex);
            if (data && length == 0)
                self->m_controls.emplace(data, data + 40);
            if (data)
                self->m_frames.emplace(data, data + length);
            else
                self->m_ends.push(true);
            accept = !self->m_refuse;
            hook = self->m_hook;
        }
        if (hook)
            hook(data, length);
        return accept;
    }
    static int on_download(const char* data, int length, void* user)
    {
        auto* self = static_cast<Sink*>(user);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_frames.emplace(data, data + length);
        return self->m_refuse ? 0 : 1;
    }

    bool wait_status(const std::string& text, int count = 1, int ms = wjkit::kEventLimitMs)
    {
        return m_statuses.wait([&](const std::vector<std::string>& s) { return count_in(s, text) >= count; }, ms);
    }
    bool wait_frames(std::size_t n, int ms = wjkit::kEventLimitMs) { return m_frames.wait_count(n, ms); }
    bool wait_ends(int n, int ms = wjkit::kEventLimitMs) { return m_ends.wait_count(static_cast<std::size_t>(n), ms); }
    int count(const std::string& text) { return count_in(m_statuses.snapshot(), text); }
    std::vector<std::string> statuses() { return m_statuses.snapshot(); }
    std::vector<Bytes> frames() { return m_frames.snapshot(); }
    std::vector<Bytes> controls() { return m_controls.snapshot(); }
    int ends() { return static_cast<int>(m_ends.size()); }
    void set_refuse(bool refuse)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refuse = refuse;
    }
    void set_hook(std::function<void(const char*, int)> hook)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hook = std::move(hook);
    }
    void clear_frames() { m_frames.clear(); }

    wj_net_stream_request request(const std::string& json)
    {
        m_json = json;
        return wj_net_stream_request{m_json.c_str(), &Sink::on_status, &Sink::on_data, this};
    }
    wj_net_playback_request playback(const std::string& json, unsigned char control0 = 0, unsigned char control1 = 0)
    {
        m_json = json;
        return wj_net_playback_request{m_json.c_str(), &Sink::on_status, &Sink::on_data, this, {control0, control1}};
    }
    wj_net_download_request download(const std::string& json, bool with_data = true)
    {
        m_json = json;
        return wj_net_download_request{m_json.c_str(), &Sink::on_status, with_data ? &Sink::on_download : nullptr,
                                       this};
    }

private:
    static int count_in(const std::vector<std::string>& statuses, const std::string& text)
    {
        int n = 0;
        for (const std::string& s : statuses)
            if (s.find("\"" + text + "\"") != std::string::npos)
                ++n;
        return n;
    }

    wjkit::Recorder<std::string> m_statuses;
    wjkit::Recorder<Bytes> m_frames;
    wjkit::Recorder<Bytes> m_controls;  // the 40 bytes of each empty frame
    wjkit::Recorder<bool> m_ends;       // one per end of stream (no data)
    // Guards the answer and the hook; taken before a recorder's own mutex.
    std::mutex m_mutex;
    bool m_refuse = false;
    std::function<void(const char*, int)> m_hook;
    std::string m_json;
};

// The library's stream log lines go to a file of the test while it lives.
class StreamLog {
public:
    StreamLog()
    {
        m_path = testing::TempDir() + "stream_log_" + std::to_string(::getpid()) + ".txt";
        net_log_replace_file(std::fopen(m_path.c_str(), "w"));
        for (unsigned char* s : switches())
            net_log_set_switch(*s, true);
    }
    ~StreamLog()
    {
        for (unsigned char* s : switches())
            net_log_set_switch(*s, false);
        net_log_replace_file(nullptr);
        std::remove(m_path.c_str());
    }
    std::string text() const { return wjnet_test::read_file(m_path); }
    bool contains(const std::string& s) const { return text().find(s) != std::string::npos; }

private:
    static std::vector<unsigned char*> switches()
    {
        return {&gEnablePreviewStatus, &gEnableRecordPlayStatus, &gEnableDownloadRecordStatus, &gEnableDualtalkStatus};
    }
    std::string m_path;
};

// A started pool, one fake device, one sink; the timings back to their
// defaults before and after. The io threads end after each test, and with
// them the crypto library's state of each.
class StreamFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        wj_timing_reset();
        ASSERT_EQ(wj_net_init(), 0);
        ASSERT_TRUE(device.ok());
    }
    void TearDown() override
    {
        wj_net_uninit();
        wj_timing_reset();
    }

    // The session of a stream moved to the same device: a new client, a
    // new connection.
    int move_to_device(wj_net_handle handle) const
    {
        Json::Value update(Json::objectValue);
        update["ip"] = "127.0.0.1";
        update["media port"] = device.port();
        return wj_net_update_session_info(handle, wjfake::json_text(update).c_str());
    }

    wjfake::FakeMediaDevice device{stream_key()};
    Sink sink;
};

// Whether bytes wait to be read on fd right now.
inline bool readable_now(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

}  // namespace wjstream_test
