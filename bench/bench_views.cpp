// Sixteen player views of 1080p pictures at 25 pictures per second each on
// one UI loop, whose thread draws them all: pictures drawn of pictures given
// per view (the median over the views) and the loop's time per drawn picture,
// with the pictures scaled to each view's size by the render step (as the
// library does) beside the anchor, the pictures kept at their own size and
// uploaded whole by the loop (keep_size:1); each on a quiet machine and
// beside a busy neighbour (busy:1, a spinning thread per processor started
// by the benchmark itself). Also the cost of the RGB conversion per picture
// next to libswscale's. Needs an X display (the bench-run target provides a
// virtual one).
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <libyuv.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <string>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "BenchUtil.h"
#include "GLTarget.h"
#include "SafariRender.h"
#include "UILoop.h"

namespace {

const int W = 1920, H = 1080;

__WJ_PICTURE_S__* test_picture()
{
    static __WJ_PICTURE_S__* p = [] {
        __WJ_PICTURE_S__* pic = wj_picture_alloc(W, H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                pic->dec.y[y * W + x] = static_cast<uint8_t>(16 + (x + y) % 220);
        std::memset(pic->dec.u, 90, size_t(W / 2) * (H / 2));
        std::memset(pic->dec.v, 160, size_t(W / 2) * (H / 2));
        return pic;
    }();
    return p;
}

// CPU time of one libyuv conversion: the anchor of the engine's own rows.
double& libyuv_cpu_ms()
{
    static double ms = 0;
    return ms;
}

double thread_cpu_ms()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void BM_ConvertLibyuv(benchmark::State& state)
{
    __WJ_PICTURE_S__* p = test_picture();
    std::vector<uint8_t> rgb(size_t(W) * H * 3);
    const double cpu0 = thread_cpu_ms();
    for (auto _ : state)
        libyuv::I420ToRAW(p->dec.y, W, p->dec.u, W / 2, p->dec.v, W / 2, rgb.data(), W * 3, W, H);
    libyuv_cpu_ms() = (thread_cpu_ms() - cpu0) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

// The engine's conversion of a picture (the picture callback's BMP, the
// snapshots) with each matrix, range and byte order, beside libyuv's
// I420ToRAW above (which knows BT.601 only, and BT.709 but with its blue weak);
// with the widest instructions the processor has, and with AVX2 at most (what
// a processor without AVX-512 runs).
void BM_PictureToRgb(benchmark::State& state)
{
    __WJ_PICTURE_S__* p = test_picture();
    __WJ_DEC_FRAME_S__ d = p->dec;
    d.matrix = static_cast<uint8_t>(state.range(0));
    d.range = static_cast<uint8_t>(state.range(1));
    const WJRgbLayout layout = static_cast<WJRgbLayout>(state.range(2));
    const WJRgbInstructions widest = state.range(3) ? WJ_RGB_AVX2 : WJ_RGB_WIDEST;
    const int bytes = layout == WJ_RGB_BGRA ? 4 : 3;
    std::vector<uint8_t> rgb(size_t(W) * H * bytes);
    wj_picture_to_rgb_with(d, layout, rgb.data(), W * bytes, widest);  // the thread's converter is set up
    const double cpu0 = thread_cpu_ms();
    for (auto _ : state)
        wj_picture_to_rgb_with(d, layout, rgb.data(), W * bytes, widest);
    const double ms = (thread_cpu_ms() - cpu0) / static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = ms;
    if (libyuv_cpu_ms() > 0)
        state.counters["x_libyuv"] = ms / libyuv_cpu_ms();
    state.SetItemsProcessed(state.iterations());
}

void BM_ConvertSwscale(benchmark::State& state)
{
    __WJ_PICTURE_S__* p = test_picture();
    std::vector<uint8_t> rgb(size_t(W) * H * 3);
    SwsContext* sws = sws_getContext(W, H, AV_PIX_FMT_YUV420P, W, H, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr,
                                     nullptr);
    const uint8_t* src[3] = {p->dec.y, p->dec.u, p->dec.v};
    const int src_stride[3] = {W, W / 2, W / 2};
    uint8_t* dst[1] = {rgb.data()};
    const int dst_stride[1] = {W * 3};
    for (auto _ : state)
        sws_scale(sws, src, src_stride, 0, H, dst, dst_stride);
    sws_freeContext(sws);
    state.SetItemsProcessed(state.iterations());
}

double load_average()
{
    double load = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0;
        std::fclose(f);
    }
    return load;
}

void BM_SixteenViews(benchmark::State& state)
{
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy || !CUILoop::Instance()) {
        state.SkipWithError("no X display");
        return;
    }
    AppleRenderImplView::KeepPictureSizeForTests(state.range(0) != 0);
    // Pictures shown per window (the present of each view).
    std::mutex shown_mutex;
    std::map<Window, unsigned long long> shown;
    CX11ViewTarget::SetPresentHookForTests([&shown_mutex, &shown](const CX11ViewTarget& target) {
        std::lock_guard<std::mutex> lock(shown_mutex);
        ++shown[target.ParentWindow()];
    });
    std::vector<Window> windows;
    std::vector<std::unique_ptr<CSafariRender>> renders;
    for (int i = 0; i < 16; ++i) {
        Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), (i % 4) * 480, (i / 4) * 270, 480, 270, 0, 0, 0);
        XMapWindow(dpy, w);
        windows.push_back(w);
    }
    XSync(dpy, False);
    for (Window w : windows)
        renders.emplace_back(new CSafariRender(reinterpret_cast<void*>(w), false, nullptr, nullptr));
    __WJ_PICTURE_S__* picture = test_picture();
    // Each view at 25 pictures per second for a number of seconds; the CPU
    // the feeders spent handing the pictures over.
    std::atomic<double> feed_cpu{0};
    auto feed = [&renders, picture, &feed_cpu](int seconds) {
        std::vector<std::thread> feeders;
        for (auto& r : renders)
            feeders.emplace_back([&r, picture, seconds, &feed_cpu] {
                const double cpu0 = thread_cpu_ms();
                auto next = std::chrono::steady_clock::now();
                for (int f = 0; f < 25 * seconds; ++f) {
                    bool flag = false;
                    r->Update(picture, flag, nullptr);
                    next += std::chrono::milliseconds(40);
                    std::this_thread::sleep_until(next);
                }
                const double spent = thread_cpu_ms() - cpu0;
                double was = feed_cpu.load();
                while (!feed_cpu.compare_exchange_weak(was, was + spent)) {
                }
            });
        for (std::thread& t : feeders)
            t.join();
    };
    const int server = wjbench::XServerPid();
    const std::string server_stat = "/proc/" + std::to_string(server) + "/stat";
    CUILoop* loop = CUILoop::Instance();
    feed(1);  // the rasteriser compiles its shaders on the first draws
    const int seconds = 3;
    for (auto _ : state) {
        std::map<Window, unsigned long long> shown0;
        {
            std::lock_guard<std::mutex> lock(shown_mutex);
            shown0 = shown;
        }
        // The busy neighbour: a thread spinning on every processor.
        std::atomic<bool> stop_load{false};
        std::atomic<double> load_cpu{0};  // what the neighbour spent, not the views
        std::vector<std::thread> load;
        if (state.range(1))
            for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
                load.emplace_back([&stop_load, &load_cpu] {
                    const double cpu0 = thread_cpu_ms();
                    volatile unsigned long long spin = 0;
                    while (!stop_load.load(std::memory_order_relaxed))
                        spin = spin + 1;
                    const double spent = thread_cpu_ms() - cpu0;
                    double was = load_cpu.load();
                    while (!load_cpu.compare_exchange_weak(was, was + spent)) {
                    }
                });
        const unsigned long long drawn0 = loop->ViewsDrawn(), ns0 = loop->DrawNanoseconds(),
                                 passes0 = loop->DrawPasses();
        feed_cpu = 0;
        timespec p0;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &p0);
        const double gl0 = wjbench::ThreadsCpu("llvmpipe"), x0 = server ? wjbench::StatCpu(server_stat) : 0;
        feed(seconds);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop_load = true;
        for (std::thread& t : load)
            t.join();
        // Of the pictures given to each view, those it drew: the median view.
        std::vector<double> per_view;
        {
            std::lock_guard<std::mutex> lock(shown_mutex);
            for (Window w : windows)
                per_view.push_back(double(shown[w] - shown0[w]));
        }
        std::sort(per_view.begin(), per_view.end());
        const double median = (per_view[7] + per_view[8]) / 2;
        state.counters["view_drawn_percent_median"] = 100.0 * median / (25.0 * seconds);
        state.counters["view_pictures_per_s_median"] = median / seconds;
        state.counters["view_drawn_percent_least"] = 100.0 * per_view.front() / (25.0 * seconds);
        const double drawn = double(loop->ViewsDrawn() - drawn0);
        const double ms = (loop->DrawNanoseconds() - ns0) / 1e6;
        timespec p1;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &p1);
        const double process_ms =
            (p1.tv_sec - p0.tv_sec) * 1e3 + (p1.tv_nsec - p0.tv_nsec) / 1e6 - load_cpu.load();
        const double gl_ms = (wjbench::ThreadsCpu("llvmpipe") - gl0) * 1e3;
        const double x_ms = server ? (wjbench::StatCpu(server_stat) - x0) * 1e3 : 0;
        // Where the CPU goes: the hand-over of each picture fed (on the
        // feeders, the render steps of a player), and per drawn picture the
        // software GL's rasteriser threads, the rest of the process (the UI
        // loop's draws) and the X server taking each view's image.
        const double fed = double(renders.size()) * 25 * seconds;
        state.counters["cpu_ms_feed"] = feed_cpu.load() / fed;
        state.counters["cpu_ms_gl"] = gl_ms / drawn;
        state.counters["cpu_ms_ui"] = (process_ms - gl_ms - feed_cpu.load()) / drawn;
        state.counters["cpu_ms_xserver"] = x_ms / drawn;
        const double all = (process_ms - feed_cpu.load() + x_ms) / drawn + feed_cpu.load() / fed;
        // What eight cores could draw if they did nothing else and the work
        // spread over them perfectly.
        state.counters["views_per_s_8_cores"] = 8000.0 / all;
        state.counters["load_avg"] = load_average();
        state.counters["views_drawn_per_s"] = drawn / seconds;
        state.counters["drawn_percent"] = 100.0 * drawn / (double(renders.size()) * 25 * seconds);
        state.counters["ui_ms_per_picture"] = ms / drawn;
        state.counters["ui_ms_per_pass"] = ms / double(loop->DrawPasses() - passes0);
        state.counters["ui_busy_percent"] = 100.0 * ms / (seconds * 1000.0);
    }
    renders.clear();
    CX11ViewTarget::SetPresentHookForTests(nullptr);
    AppleRenderImplView::KeepPictureSizeForTests(false);
    for (Window w : windows)
        XDestroyWindow(dpy, w);
    XCloseDisplay(dpy);
}

}  // namespace

BENCHMARK(BM_ConvertLibyuv)->Unit(benchmark::kMillisecond);
// matrix (1 BT.601, 2 BT.709, 3 BT.2020), range (0 limited, 1 full), layout
// (0 RGB24, 1 BGR24, 2 BGRA), avx2 (1: AVX2 at most).
BENCHMARK(BM_PictureToRgb)
    ->ArgNames({"matrix", "full", "layout", "avx2"})
    ->ArgsProduct({{1, 2, 3}, {0, 1}, {0}, {0, 1}})
    ->Args({2, 0, 1, 0})
    ->Args({2, 0, 2, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertSwscale)->Unit(benchmark::kMillisecond);
// keep_size 0: the library's way, 1: the anchor; busy 1: beside a busy neighbour.
BENCHMARK(BM_SixteenViews)
    ->ArgNames({"keep_size", "busy"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
