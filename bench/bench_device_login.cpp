// Logging fake HTTP-API devices in at once through the device object:
// the time until every device is logged in, and the threads and memory the
// library uses meanwhile. One device is the anchor beside 64.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DevConnection.h"
#include "FakeHttpDevice.h"
#include "TestUtil.h"
#include "WJNet.h"
#include "WJNetLifecycle.h"
#include "HttpAPI/Net/src/io/wj_net_init.h"

namespace {

using wjfake::FakeHttpDevice;
using wjfake::HttpReply;
using wjfake::HttpRequestRecord;

// Counts successful logins. The login callback increments it, and the wait loop below polls it. It
// is reset to zero with timing paused at the start of each iteration.
std::atomic<int> g_logged_in{0};

// Login callback: each call counts one device. A device whose login calls back twice would be
// counted twice.
void on_http_login(unsigned, const char*, const char*, void*) { ++g_logged_in; }

// Finds the "Threads:" line of /proc/self/status and parses what follows its 8 characters (stoi
// skips the spaces). Returns 0 if the file or the line is absent.
int thread_count()
{
    int n = 0;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            n = std::stoi(line.substr(8));
    return n;
}

// The second field of /proc/self/statm is resident pages. With 4096-byte pages, 1000 pages give
// 1000 * 4 = 4000 KiB. Returns 0 if the file can't be read.
long rss_kib()
{
    long pages = 0, resident = 0;
    std::ifstream statm("/proc/self/statm");
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Canned replies for each path of the login sequence. Event checks get the withhold action instead
// of a body.
void script(FakeHttpDevice& dev)
{
    dev.on_json("/API/Login/Range", "{\"data\":{\"http_api_version\":\"2.0\"}}");
    dev.on("/API/Web/Login", [](const HttpRequestRecord&) {
        HttpReply r;
        r.body = "{}";
        r.fields = {{"Set-Cookie", "sid=1"}, {"X-csrftoken", "t"}};
        return r;
    });
    dev.on_json("/API/Login/DeviceInfo/Get", "{\"data\":{\"channel_num\":4}}");
    dev.on_json("/API/Login/ChannelInfo/Get", "{\"data\":{\"channel_param\":{\"items\":[{\"channel\":\"a\"}]}}}");
    dev.on_json("/API/Login/Heartbeat", "{}");
    dev.on("/API/Event/Check", [](const HttpRequestRecord&) {
        HttpReply r;
        r.action = HttpReply::withhold;
        return r;
    });
    dev.on_json("/API/Web/Logout", "{}");
}

void BM_LoginDevices(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    wjkit::TempDir dir;
    // The library is started in a fresh temporary directory before any connection. It is ended
    // only after the fakes are gone, at the bottom.
    wj_net_init_in(dir.path().c_str());
    std::vector<std::unique_ptr<FakeHttpDevice>> devices;
    for (int i = 0; i < n; ++i) {
        devices.push_back(std::make_unique<FakeHttpDevice>());
        script(*devices.back());
    }
    int extra_threads = 0;
    long extra_kib = 0;
    for (auto _ : state) {
        state.PauseTiming();
        g_logged_in = 0;
        const int threads_before = thread_count();
        const long kib_before = rss_kib();
        std::vector<std::unique_ptr<DevConnection>> conns;
        state.ResumeTiming();
        for (int i = 0; i < n; ++i) {
            WJNetConnectionParamV1 b;
            // Zeroes every field not set below.
            std::memset(&b, 0, sizeof(b));
            b.address = "127.0.0.1";
            b.port = devices[i]->port();
            b.user = "admin";
            b.password = "secret";
            b.protocol = 2;
            b.real_protocol = 1;
            b.auto_reconnect = 1;
            b.http_login_callback = on_http_login;
            conns.push_back(std::make_unique<DevConnection>());
            conns.back()->StartEx(&b, false);
        }
        // Waits at most 60 seconds, polling every 200 µs. A shortfall skips the run with an error.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (g_logged_in.load() < n && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.PauseTiming();
        if (g_logged_in.load() < n)
            state.SkipWithError("not every device logged in");
        // The fakes' own connection threads are counted with the library's.
        extra_threads = thread_count() - threads_before;
        extra_kib = rss_kib() - kib_before;
        // Stops each connection before destroying it, with timing paused, so teardown isn't
        // measured.
        for (auto& c : conns)
            c->Stop(false);
        conns.clear();
        state.ResumeTiming();
    }
    // The counters hold only the last iteration's thread and memory differences.
    state.counters["threads_added"] = extra_threads;
    state.counters["rss_added_kib"] = static_cast<double>(extra_kib);
    devices.clear();
    wj_net_uninit();
}

}  // namespace

// Real time is used because the logins complete on other threads, not in the timed thread's CPU
// time.
BENCHMARK(BM_LoginDevices)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
