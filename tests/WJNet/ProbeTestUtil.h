/*
 * Test doubles that record what the networking code reports. Each override pushes the callback's
 * arguments into its own Recorder as one entry. A test then calls wait_for with the count it
 * expects before reading the list through results() or reports().
 */
#pragma once
// Helpers of the probe and resolution tests: a probe owner that records
// each result, and a session stub that records what resolution reports.
#include <string>
#include <vector>

#include "HttpAPI/Net/src/session/session_p2p.h"
#include "HttpAPI/Net/src/session/session_simple.h"
#include "Recorder.h"
#include "WaitLimit.h"

namespace wjnet_test {

class RecordingOwner : public WJNetNS::probe_owner {
public:
    struct entry {
        int kind;
        WJNetNS::probe_result result;
    };
    void on_probe_result(int kind, const WJNetNS::probe_result& result) override { m_results.push({kind, result}); }
    // Returns whatever the Recorder's wait_count gives for n entries within ms, which defaults to
    // kEventLimitMs.
    bool wait_for(std::size_t n, int ms = wjkit::kEventLimitMs) { return m_results.wait_count(n, ms); }
    std::vector<entry> results() { return m_results.snapshot(); }

private:
    wjkit::Recorder<entry> m_results;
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
        m_reports.push({true, message, info, cgi});
    }
    // A failure is stored with success false, a default ip_info and cgi false, so only its message
    // carries anything.
    void on_fail(const std::string& message) override { m_reports.push({false, message, WJNetNS::ip_info(), false}); }
    bool wait_for(std::size_t n, int ms = wjkit::kEventLimitMs) { return m_reports.wait_count(n, ms); }
    std::vector<report> reports() { return m_reports.snapshot(); }

private:
    wjkit::Recorder<report> m_reports;
};

}  // namespace wjnet_test
