#pragma once
// Helpers of the device services' tests: a device object that looks logged
// in to a fake on loopback, and a record of the codes a service reports.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DevConnection.h"
#include "WaitLimit.h"

namespace wjnet_test {

constexpr uint32_t kSessionId = 0x11223344;

// A device object logged in to a fake at 127.0.0.1:port (not running: no
// session of its own is started).
inline std::unique_ptr<DevConnection> logged_in_device(uint16_t port, const char* protocol = "media",
                                                       uint8_t mode = 0, bool logged_in = true)
{
    auto dev = std::make_unique<DevConnection>();
    session_param b;
    b.address = b.real_address = "127.0.0.1";
    b.port = b.real_port = port;
    b.log_prefix = "[127.0.0.1:" + std::to_string(port) + "]";
    b.protocol = protocol;
    b.login_session_value = kSessionId;
    b.message_protection_mode = mode;
    b.cookie = "sid=7";
    b.csrf_token = "tok7";
    dev->set_login(b, 0);
    if (logged_in)
        dev->update_login(DevConnection::login_done, b);
    return dev;
}

// Codes with an optional value and bytes, in the order they came.
struct CodeLog {
    struct entry {
        unsigned code;
        uintptr_t value;
        std::vector<uint8_t> bytes;
        std::chrono::steady_clock::time_point at;
    };
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<entry> entries;

    void add(unsigned code, uintptr_t value = 0, std::vector<uint8_t> bytes = {})
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            entries.push_back({code, value, std::move(bytes), std::chrono::steady_clock::now()});
        }
        changed.notify_all();
    }
    std::vector<entry> all() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
    std::vector<unsigned> codes() const
    {
        std::vector<unsigned> out;
        for (const entry& e : all())
            out.push_back(e.code);
        return out;
    }
    // Until some entry satisfies pred, at most the common limit.
    bool wait(const std::function<bool(const std::vector<entry>&)>& pred, int ms = wjkit::kEventLimitMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pred(entries); });
    }
    bool wait_code(unsigned code, int ms = wjkit::kEventLimitMs)
    {
        return wait(
            [code](const std::vector<entry>& es) {
                for (const entry& e : es)
                    if (e.code == code)
                        return true;
                return false;
            },
            ms);
    }
    bool wait_count(std::size_t n, int ms = wjkit::kEventLimitMs)
    {
        return wait([n](const std::vector<entry>& es) { return es.size() >= n; }, ms);
    }
};

}  // namespace wjnet_test
