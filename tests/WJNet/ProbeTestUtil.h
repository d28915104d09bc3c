#pragma once
// Helpers of the probe and resolution tests: a probe owner that records
// each result, and a session stub that records what resolution reports.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "HttpAPI/Net/src/session/session_p2p.h"
#include "HttpAPI/Net/src/session/session_simple.h"
#include "WaitLimit.h"

namespace wjnet_test {

class RecordingOwner : public WJNetNS::probe_owner {
public:
    struct entry {
        int kind;
        WJNetNS::probe_result result;
    };
    void on_probe_result(int kind, const WJNetNS::probe_result& result) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_results.push_back({kind, result});
        m_changed.notify_all();
    }
    bool wait_for(std::size_t n, int ms = wjkit::kEventLimitMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_results.size() >= n; });
    }
    std::vector<entry> results()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<entry> m_results;
};

class RecordingSession : public WJNetNS::resolution_session {
public:
    struct report {
        bool success;
        std::string message;
        WJNetNS::ip_info info;
        bool cgi;
    };
    void on_success(const std::string& message, const WJNetNS::ip_info& info, bool cgi) override
    {
        add({true, message, info, cgi});
    }
    void on_fail(const std::string& message) override { add({false, message, WJNetNS::ip_info(), false}); }
    bool wait_for(std::size_t n, int ms = wjkit::kEventLimitMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_reports.size() >= n; });
    }
    std::vector<report> reports()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }

private:
    void add(const report& r)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.push_back(r);
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<report> m_reports;
};

}  // namespace wjnet_test
