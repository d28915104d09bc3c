// Sixteen windows of 1080p opened, played and closed five times in one
// process: the process's peak resident memory in each round (open, play,
// close), and what the allocator holds once the round is closed.
//
// - BM_PlayerSixteenWindows: the player's video grid of sixteen windows
//   (the real windows, the adapter and the play library, drawing on the
//   display), each window playing the recording for 3 s. Arg 1: the
//   allocator as the player's main sets it (SetPlayerAllocator); arg 0, the
//   anchor: the allocator as glibc sets a process up.
// - BM_LibrarySixteenFiles: sixteen instances of the play library with the
//   picture callback, as an application takes pictures, in a host that
//   leaves glibc's allocator as it is: what the library keeps in a host it
//   does not own.
//
// Each row runs in a process of its own (the allocator's settings are the
// process's), a child of this program. Counters: peak_mb_<round> (VmRSS),
// own_mb_<round> (its peak without the pages of mapped files, RssAnon),
// heap_mb_<round> (the allocator's arenas and blocks mapped on their own
// after the close) and used_mb_<round> (of that, what is in use),
// x_first_round, the largest later peak over the first round's,
// cpu_s_per_round, the process's CPU time in a round (the same work in
// every row: each window plays 3 s at normal speed), and play_s_per_round,
// the time from the opens until every window has played its 3 s (3 s where
// the machine keeps up with sixteen windows: a play hands every picture to
// its view, later where the machine cannot keep up). The player's rows also
// give the pictures its windows drew a second (told apart by their played
// times, in a draw callback of each window): drawn_per_s_<round>, the median
// over the windows, and drawn_per_s_least, the lowest median of a round
// (25 where every window draws every picture of the 1080p25 recording and
// the machine plays it in real time); drawn_per_played_s_<round>, the
// median of the pictures drawn per second of the recording played (25 where
// every window draws every picture it is handed, however slowly the machine
// decodes).
#include <QApplication>
#include <QEventLoop>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BenchUtil.h"
#include "FFmpegDecoderBase.h"
#include "FrameBuilder.h"
#include "PlayerAllocator.h"
#include "PreviewVideoFrame.h"
#include "QWJAdapter.h"
#include "WJPlay.h"
#include "WJVideoScreen.h"

extern char** environ;

namespace {

typedef std::vector<uint8_t> Bytes;
using Clock = std::chrono::steady_clock;

const std::string kMedia = WJ_BENCH_MEDIA;
const std::string kMinuteWf = kMedia + "/minute1080p.wf";
const unsigned long long kT0 = 1700000000000000ull;
const int kRounds = 5;
const int kWindows = 16;
// Each window plays this long (of the recording's time) in a round.
const unsigned long long kPlayUs = 3000000;
// However busy the machine, a round that takes longer has failed (a
// round takes 5 to 90 s: sixteen windows of 1080p drawn with a software GL
// on a shared machine play far slower than real time).
const int kRoundLimitMs = 600000;
const char kChildFlag[] = "--sixteen-windows-child";

// The ten seconds of 1080p25 six times over, as a private recording: no
// window reaches its end in a round.
bool make_minute()
{
    if (wjbench::Exists(kMinuteWf))
        return true;
    CFFmpegDecoderBase::LoadDll(nullptr);
    wjkit::StreamPlan plan;
    plan.width = 1920;
    plan.height = 1080;
    plan.start_us = kT0;
    const std::vector<Bytes> ten = wjkit::VideoFramesOf(kMedia + "/1080p25.h264", plan);
    if (ten.empty())
        return false;
    std::vector<Bytes> minute;
    for (int round = 0; round < 6; ++round)
        for (const Bytes& src : ten) {
            Bytes f = src;
            __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(f.data());
            h->FrameNo += static_cast<uint32_t>(ten.size() * round);
            h->Time += 10000000ull * round;
            h->Pts += 10000000ull * round;
            minute.push_back(std::move(f));
        }
    return wjkit::WriteRecording(kMinuteWf, std::move(minute));
}

// Resident memory of the process, MB: all of it (VmRSS), and its own part
// (RssAnon: without the pages of the files it maps, as the libraries' code,
// a software GL's compiler among them, which another display's driver
// replaces).
struct Resident {
    double all = 0;
    double own = 0;
};

Resident resident_mb()
{
    Resident r;
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return r;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            r.all = std::atof(line + 6) / 1024.0;
        else if (std::strncmp(line, "RssAnon:", 8) == 0)
            r.own = std::atof(line + 8) / 1024.0;
    }
    std::fclose(f);
    return r;
}

// What the allocator holds from the system: its arenas and the blocks it
// mapped on their own, MB; and of that what is in use.
double heap_mb()
{
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.arena + m.hblkhd) / (1024.0 * 1024.0);
}
double heap_used_mb()
{
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

// The peak resident memory while it lives.
class PeakSampler {
public:
    PeakSampler()
        : m_thread([this] {
              std::unique_lock<std::mutex> lock(m_mutex);
              do
                  Sample();
              while (!m_done.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_stop; }));
              Sample();
          })
    {
    }
    Resident Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_done.notify_all();
        m_thread.join();
        return m_peak;
    }

private:
    void Sample()
    {
        const Resident now = resident_mb();
        m_peak.all = std::max(m_peak.all, now.all);
        m_peak.own = std::max(m_peak.own, now.own);
    }
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_stop = false;  // under m_mutex
    Resident m_peak;      // under m_mutex
    std::thread m_thread;
};

// CPU seconds of the process so far.
double cpu_s()
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A round's line for the parent; `cpu0` is cpu_s() at the round's start,
// `play_s` the time its windows took to play.
void print_round(int round, const Resident& peak, double cpu0, double play_s)
{
    std::printf("round %d %.1f %.1f %.1f %.1f %.2f %.2f\n", round, peak.all, peak.own, heap_mb(), heap_used_mb(),
                cpu_s() - cpu0, play_s);
    std::fflush(stdout);
}

// Runs the UI loop until `done`, looking every 20 ms; false after the
// round's limit.
bool loop_until(const std::function<bool()>& done)
{
    const auto limit = Clock::now() + std::chrono::milliseconds(kRoundLimitMs);
    QEventLoop loop;
    QTimer look;
    bool met = done();
    QObject::connect(&look, &QTimer::timeout, [&] {
        met = done();
        if (met || Clock::now() > limit)
            loop.quit();
    });
    if (!met) {
        look.start(20);
        loop.exec();
    }
    return met;
}

// The pictures a window drew: its draw callback tells them apart by the
// played time (on the library's UI loop thread).
struct WindowDraws {
    void* handle = nullptr;
    unsigned long port = 0;
    std::atomic<unsigned long long> first{0};
    std::atomic<unsigned long long> last{0};
    std::atomic<unsigned long long> pictures{0};
    static void On(void*, unsigned, unsigned, void* user, unsigned, unsigned)
    {
        WindowDraws* w = static_cast<WindowDraws*>(user);
        const unsigned long long t = QWJAdapterGetCurPlayedTime(w->handle, w->port, 256, 0);
        if (!t || t == w->last.exchange(t))
            return;
        unsigned long long none = 0;
        if (!w->first.compare_exchange_strong(none, t))
            ++w->pictures;  // pictures after the first, over the time played since it
    }
};

// The player's grid of sixteen windows in a main window of its own size
// (a 4 x 4 grid of 480 x 270 surfaces), each window playing the recording.
int run_player(bool own_allocator, int argc, char** argv)
{
    if (own_allocator)
        SetPlayerAllocator();
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "xcb");
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    QApplication app(argc, argv);
    QWJAdapterInit();
    int failed = 0;
    {
        QWidget top;
        top.setGeometry(0, 0, 1920, 1080);
        QVBoxLayout* box = new QVBoxLayout(&top);
        box->setContentsMargins(0, 0, 0, 0);
        QStackedWidget* stack = new QStackedWidget(&top);
        box->addWidget(stack);
        stack->addWidget(new QWidget());  // the welcome page
        WJVideoScreen* grid = new WJVideoScreen(stack);
        stack->addWidget(grid);
        stack->setCurrentIndex(1);
        grid->ChangeLayout(4);
        top.show();
        if (!loop_until([&] { return top.windowHandle() && top.windowHandle()->isExposed(); }))
            return 2;
        const QStringList files = QVector<QString>(kWindows, QString::fromStdString(kMinuteWf)).toList();
        for (int round = 1; round <= kRounds && !failed; ++round) {
            const double cpu0 = cpu_s();
            PeakSampler sampler;
            const auto t0 = Clock::now();
            grid->PlayAllFile(files);
            std::vector<unsigned long long> first(kWindows, 0);
            // Counted from each window's first played time to the end of
            // the round's 3 s.
            std::vector<std::unique_ptr<WindowDraws>> draws(kWindows);
            std::vector<Clock::time_point> counted_from(kWindows);
            // Every window's first time is taken at each look, so that the
            // windows play their 3 s side by side.
            const bool played = loop_until([&] {
                bool all = true;
                for (int i = 0; i < kWindows; ++i) {
                    PreviewVideoFrame* v = grid->videos()[static_cast<size_t>(i)];
                    const unsigned long long t = QWJAdapterGetCurPlayedTime(
                        v->playHandle(), static_cast<unsigned long>(v->playPort()), 256, 0);
                    if (t && !first[static_cast<size_t>(i)]) {
                        first[static_cast<size_t>(i)] = t;
                        WindowDraws* w = new WindowDraws();
                        w->handle = v->playHandle();
                        w->port = static_cast<unsigned long>(v->playPort());
                        draws[static_cast<size_t>(i)].reset(w);
                        counted_from[static_cast<size_t>(i)] = Clock::now();
                        QWJAdapterPlayRegisterDrawFun(w->handle, w->port, &WindowDraws::On, w, v);
                    }
                    if (!t || t < first[static_cast<size_t>(i)] + kPlayUs)
                        all = false;
                }
                return all;
            });
            const double play_s = std::chrono::duration<double>(Clock::now() - t0).count();
            std::vector<double> rates, played_rates;
            for (int i = 0; i < kWindows; ++i) {
                WindowDraws* w = draws[static_cast<size_t>(i)].get();
                if (!w)
                    continue;
                QWJAdapterPlayRegisterDrawFun(w->handle, w->port, nullptr, nullptr,
                                              grid->videos()[static_cast<size_t>(i)]);
                const double s = std::chrono::duration<double>(Clock::now() - counted_from[size_t(i)]).count();
                rates.push_back(s > 0 ? double(w->pictures.load()) / s : 0);
                const unsigned long long span = w->last.load() - w->first.load();
                if (w->first.load() && span > 0)
                    played_rates.push_back(double(w->pictures.load()) * 1e6 / double(span));
            }
            // The counts end here; the records outlive the plays (a callback
            // under way has ended once its play stopped).
            grid->StopAll();
            const bool closed = loop_until([&] { return grid->playingCount() == 0; });
            print_round(round, sampler.Stop(), cpu0, play_s);
            if (!rates.empty() && !played_rates.empty()) {
                const auto median = [](std::vector<double>& v) {
                    std::sort(v.begin(), v.end());
                    const size_t n = v.size();
                    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
                };
                std::printf("drawn %d %.2f %.2f\n", round, median(rates), median(played_rates));
                std::fflush(stdout);
            }
            if (!played || !closed) {
                std::printf("round %d: the windows %s\n", round, played ? "did not stop" : "did not play 3 s");
                failed = 3;
            }
        }
    }
    QWJAdapterRelease();
    return failed;
}

// Sixteen library instances with the picture callback; each ends once it
// showed kPlayUs of the recording.
struct Shown {
    std::mutex mutex;
    std::condition_variable cond;
    unsigned long long first = 0;
    bool done = false;
    static int On(__WJ_PICTURE_S__* p, void* user, void*)
    {
        Shown* s = static_cast<Shown*>(user);
        std::lock_guard<std::mutex> lock(s->mutex);
        if (!s->first)
            s->first = p->head.Time;
        if (!s->done && p->head.Time >= s->first + kPlayUs) {
            s->done = true;
            s->cond.notify_all();
        }
        return 1;  // on to the picture callback
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, std::chrono::milliseconds(kRoundLimitMs), [this] { return done; });
    }
};

void on_picture(const WJPlayPictureInfo*, void*) {}

int run_library()
{
    WJPlayInitPlayLib(0, 0, nullptr);
    int failed = 0;
    for (int round = 1; round <= kRounds && !failed; ++round) {
        const double cpu0 = cpu_s();
        PeakSampler sampler;
        const auto t0 = Clock::now();
        std::vector<Shown> shown(kWindows);
        std::vector<void*> plays;
        for (int i = 0; i < kWindows; ++i) {
            void* play = WJPlayCreatePlayInstance(0);
            PictureCallbackParam param = {&on_picture, nullptr, nullptr, 0};
            WJPlayRegisterPictureCallback(play, &param);
            WJPlayManyCallbacksParam block = {};
            block.user = &shown[static_cast<size_t>(i)];
            block.before_render = &Shown::On;
            WJPlayRegisterManyCallbacks(play, &block);
            WJPlayOpenPlayFile(play, kMinuteWf.c_str());
            WJPlayStartPlay(play);
            plays.push_back(play);
        }
        for (Shown& s : shown)
            if (!s.Wait()) {
                std::printf("round %d: an instance did not play 3 s\n", round);
                failed = 3;
            }
        const double play_s = std::chrono::duration<double>(Clock::now() - t0).count();
        for (void* play : plays) {
            WJPlayStopPlay(play);
            WJPlayDestroyPlayInstance(play);
        }
        print_round(round, sampler.Stop(), cpu0, play_s);
    }
    WJPlayDeinitPlayLib();
    return failed;
}

// Runs this program as the child of `kind`; its rounds' lines, or false.
struct Rounds {
    std::vector<double> peak, own, heap, used, cpu, play, drawn, drawn_played;
};

bool run_child(const char* kind, Rounds* rounds, std::string* why)
{
    int out[2];
    if (pipe(out) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char self[] = "/proc/self/exe";
    std::string flag = kChildFlag, which = kind;
    char* args[] = {self, &flag[0], &which[0], nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char chunk[256];
    ssize_t n;
    while (spawned == 0 && (n = read(out[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // How it ended, and the rounds it finished.
        const std::string end = spawned != 0          ? "not started"
                                : WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                : WIFEXITED(status)   ? "exit code " + std::to_string(WEXITSTATUS(status))
                                                      : "lost";
        *why = std::string("the child ") + kind + " failed (" + end + "): " + text;
        return false;
    }
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        int round = 0;
        double peak = 0, own = 0, heap = 0, used = 0, cpu = 0, play = 0;
        double drawn = 0, drawn_played = 0;
        if (std::sscanf(line.c_str(), "drawn %d %lf %lf", &round, &drawn, &drawn_played) == 3) {
            rounds->drawn.push_back(drawn);
            rounds->drawn_played.push_back(drawn_played);
        }
        if (std::sscanf(line.c_str(), "round %d %lf %lf %lf %lf %lf %lf", &round, &peak, &own, &heap, &used, &cpu,
                        &play) == 7) {
            rounds->cpu.push_back(cpu);
            rounds->play.push_back(play);
            rounds->peak.push_back(peak);
            rounds->own.push_back(own);
            rounds->heap.push_back(heap);
            rounds->used.push_back(used);
        }
    }
    if (rounds->peak.size() != static_cast<size_t>(kRounds)) {
        *why = std::string("the child ") + kind + " gave no rounds: " + text;
        return false;
    }
    return true;
}

void run_row(benchmark::State& state, const char* kind)
{
    if (!make_minute()) {
        state.SkipWithError("no media");
        return;
    }
    for (auto _ : state) {
        Rounds r;
        std::string why;
        const auto t0 = Clock::now();
        if (!run_child(kind, &r, &why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        for (size_t i = 0; i < r.peak.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            state.counters["peak_mb_" + n] = r.peak[i];
            state.counters["own_mb_" + n] = r.own[i];
            state.counters["heap_mb_" + n] = r.heap[i];
            state.counters["used_mb_" + n] = r.used[i];
        }
        state.counters["x_first_round"] = *std::max_element(r.peak.begin() + 1, r.peak.end()) / r.peak[0];
        double cpu = 0, play = 0;
        for (size_t i = 0; i < r.cpu.size(); ++i) {
            cpu += r.cpu[i];
            play += r.play[i];
        }
        state.counters["cpu_s_per_round"] = cpu / static_cast<double>(r.cpu.size());
        state.counters["play_s_per_round"] = play / static_cast<double>(r.play.size());
        for (size_t i = 0; i < r.drawn.size(); ++i)
            state.counters["drawn_per_s_" + std::to_string(i + 1)] = r.drawn[i];
        if (!r.drawn.empty())
            state.counters["drawn_per_s_least"] = *std::min_element(r.drawn.begin(), r.drawn.end());
        for (size_t i = 0; i < r.drawn_played.size(); ++i)
            state.counters["drawn_per_played_s_" + std::to_string(i + 1)] = r.drawn_played[i];
    }
}

void BM_PlayerSixteenWindows(benchmark::State& state)
{
    run_row(state, state.range(0) ? "player-own-allocator" : "player-glibc-allocator");
}

void BM_LibrarySixteenFiles(benchmark::State& state) { run_row(state, "library-glibc-allocator"); }

}  // namespace

BENCHMARK(BM_PlayerSixteenWindows)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LibrarySixteenFiles)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], kChildFlag) == 0) {
        const std::string kind = argv[2];
        if (kind == "library-glibc-allocator")
            return run_library();
        return run_player(kind == "player-own-allocator", argc, argv);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
