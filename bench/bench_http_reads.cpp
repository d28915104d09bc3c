// A 200 MiB answer body read over loopback, each reader beside a raw read
// of the same bytes into fresh memory measured in the same iteration:
// the HTTP client (wj::http_client, the body kept in its response) and
// the HTTP client object (WJNetStartHttpClient, the body and its result
// text). The peer, a thread of the benchmark, writes the answer's head and
// body in 1 MiB writes. The figure is the wall time of the whole read
// (seconds; x_raw is its ratio to the raw read's): the raw read's fresh
// pages cost what the client's do, so the ratio is the client's own work.
// On a busy machine run with --benchmark_repetitions.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "FakeLoopback.h"
#include "WJNet.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/http/http_client.h"
#include "HttpAPI/Net/src/io/wj_net_init.h"

namespace {

constexpr std::size_t kBody = 200u << 20;
constexpr std::size_t kWrite = 1u << 20;
constexpr int kLimitMs = 120000;

const std::string& body()
{
    static const std::string bytes(kBody, 'b');
    return bytes;
}

std::string head()
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(kBody) +
           "\r\n\r\n";
}

// The peer: takes one connection, reads its request's head and writes the
// answer.
class Peer {
public:
    Peer()
    {
        m_thread = std::thread([this] {
            const int fd = m_listener.accept_for(kLimitMs);
            if (fd < 0)
                return;
            std::string request;
            char c;
            while (request.size() < 65536 && request.find("\r\n\r\n") == std::string::npos &&
                   wjfake::read_exact(fd, &c, 1, kLimitMs))
                request += c;
            const std::string h = head();
            bool ok = wjfake::write_all(fd, h.data(), h.size());
            for (std::size_t at = 0; ok && at < kBody; at += kWrite)
                ok = wjfake::write_all(fd, body().data() + at, std::min(kWrite, kBody - at));
            wjfake::wait_closed(fd, kLimitMs);
            ::close(fd);
        });
    }
    ~Peer() { m_thread.join(); }
    uint16_t port() const { return m_listener.port(); }

private:
    wjfake::LoopbackListener m_listener;
    std::thread m_thread;
};

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The anchor: the request, then read() straight into fresh memory of the
// answer's size until every byte arrived. Seconds, or -1.
double raw_read()
{
    Peer peer;
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(peer.port());
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{kLimitMs / 1000, 0};
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    const std::string request = "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::size_t total = head().size() + kBody;
    std::unique_ptr<char[]> fresh(new char[total]);
    std::size_t got = 0;
    if (wjfake::write_all(fd, request.data(), request.size())) {
        while (got < total) {
            const ssize_t r = ::read(fd, fresh.get() + got, total - got);
            if (r <= 0)
                break;
            got += static_cast<std::size_t>(r);
        }
    }
    const double s = seconds_since(t0);
    benchmark::DoNotOptimize(fresh[total - 1]);
    ::close(fd);
    return got == total ? s : -1;
}

// The HTTP client: one GET, the body kept in the response.
double client_read()
{
    Peer peer;
    const auto t0 = std::chrono::steady_clock::now();
    auto c = wj::http_client::create();
    wj::login_param login;
    login.ip = "127.0.0.1";
    login.port = peer.port();
    c->set_login_param(login);
    wj::client_info info;
    info.target = "/big";
    std::promise<std::size_t> size;
    c->async_get(std::move(info), [&size](boost::system::error_code code, boost::system::error_code,
                                          wj::http_client::response& res) {
        size.set_value(code ? 0 : res.body().size());
    });
    auto got = size.get_future();
    const bool ok = got.wait_for(std::chrono::milliseconds(kLimitMs)) == std::future_status::ready && got.get() == kBody;
    const double s = seconds_since(t0);
    c->stop();
    return ok ? s : -1;
}

// The HTTP client object: one GET, its result text made.
double object_read()
{
    Peer peer;
    struct Result {
        std::promise<std::size_t> size;
        static void callback(const WJNetHttpClientResult* r)
        {
            static_cast<Result*>(r->user)->size.set_value(std::strlen(r->json));
        }
    } result;
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/big";
    const auto t0 = std::chrono::steady_clock::now();
    _WJNetHttpClientInfo_ info{};
    info.url = url.c_str();
    info.callback = &Result::callback;
    info.user = &result;
    void* h = WJNetStartHttpClient(&info);
    auto got = result.size.get_future();
    const bool ok = h && got.wait_for(std::chrono::milliseconds(kLimitMs)) == std::future_status::ready &&
                    got.get() > kBody;
    const double s = seconds_since(t0);
    WJNetStopHttpClient(&h);
    return ok ? s : -1;
}

void beside_raw(benchmark::State& state, double (*subject)())
{
    body();
    if (wj_net_init() != 0) {
        state.SkipWithError("no network library");
        return;
    }
    wj_timing().http_object_ms = kLimitMs;
    for (auto _ : state) {
        const double raw = raw_read();
        const double s = subject();
        if (raw <= 0 || s <= 0) {
            state.SkipWithError("transfer failed");
            break;
        }
        state.counters["s"] = s;
        state.counters["raw_s"] = raw;
        state.counters["x_raw"] = s / raw;
        state.counters["MiB"] = static_cast<double>(kBody >> 20);
    }
    wj_timing_reset();
    wj_net_uninit();
}

void BM_HttpClientBody(benchmark::State& state) { beside_raw(state, &client_read); }
void BM_HttpClientObjectBody(benchmark::State& state) { beside_raw(state, &object_read); }

}  // namespace

BENCHMARK(BM_HttpClientBody)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HttpClientObjectBody)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
