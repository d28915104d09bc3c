// Fisheye dewarping: a 1920x1920 fisheye picture into the four views of a
// floor-mount layout, at the 25 pictures a second a camera sends. Reported
// per frame: the time the drawing takes on the GL side (a timer query; the
// software rasteriser here) and the wall time of the whole frame on the CPU
// (upload, uniforms, draw and the wait for it). The mesh builders run once
// per correction object; their time is measured on its own.
#include <benchmark/benchmark.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "fisheye/FishCorrect.h"
#include "fisheye/FishMesh.h"
#include "linux/GLTarget.h"

namespace {

const int kPicture = 1920;
const int kWindowW = 1280, kWindowH = 720;

double thread_cpu_ns()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

struct Picture {
    std::vector<uint8_t> y, u, v;
    Picture() : y(size_t(kPicture) * kPicture), u(size_t(kPicture / 2) * (kPicture / 2)), v(u.size())
    {
        for (int r = 0; r < kPicture; ++r)
            for (int c = 0; c < kPicture; ++c)
                y[size_t(r) * kPicture + c] = uint8_t((r ^ c) & 0xff);
        for (size_t i = 0; i < u.size(); ++i) {
            u[i] = uint8_t(i * 7);
            v[i] = uint8_t(i * 13);
        }
    }
    wjIMAGE_S image()
    {
        wjIMAGE_S img;
        std::memset(&img, 0, sizeof(img));
        uint8_t* planes[3] = {y.data(), u.data(), v.data()};
        for (int k = 0; k < 3; ++k) {
            img.pu8Data[k] = planes[k];
            img.s32Width[k] = img.s32Stride[k] = k ? kPicture / 2 : kPicture;
            img.s32Height[k] = k ? kPicture / 2 : kPicture;
        }
        return img;
    }
};

void BM_Dewarp4Views(benchmark::State& state)
{
    std::unique_ptr<COffscreenTarget> target = COffscreenTarget::Create(kWindowW, kWindowH, WJGLProfile::kCore32);
    if (!target) {
        state.SkipWithError("no EGL surfaceless display with a core profile");
        return;
    }
    Picture pic;
    std::unique_ptr<CFishCorrect> fc(new CFishCorrect());
    target->Lock();
    wjFISH_INTRIC_PARA_S intrinsic = {{1, 1, 1, 0}, 0};
    fc->fishCorrectInit(&intrinsic, 6);
    GLuint query[2] = {0, 0};
    glGenQueries(2, query);
    wjFISH_RENDER_RANGE_S range = {0, 0, kWindowW, kWindowH};
    double gpu_ns = 0;
    double wall_ns = 0;
    double thread_ns = 0;
    for (auto _ : state) {
        wjIMAGE_S in = pic.image();
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = thread_cpu_ns();
        glQueryCounter(query[0], GL_TIMESTAMP);
        fc->fishCorrect(&in, nullptr, &range);  // waits for the drawing
        glQueryCounter(query[1], GL_TIMESTAMP);
        thread_ns += thread_cpu_ns() - c0;
        wall_ns += double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                              .count());
        GLuint64 begin = 0, end = 0;
        glGetQueryObjectui64v(query[0], GL_QUERY_RESULT, &begin);
        glGetQueryObjectui64v(query[1], GL_QUERY_RESULT, &end);
        gpu_ns += end > begin ? double(end - begin) : 0;
    }
    glDeleteQueries(2, query);
    fc.reset();
    target->Unlock();
    const double frames = double(state.iterations());
    // GL side: the GL clock between the frame's first and last command.
    state.counters["gl_ms_per_frame"] = gpu_ns / frames / 1e6;
    // CPU side: the calling thread's own CPU time (the rasteriser's threads
    // are not counted) and the wall time of the whole frame.
    state.counters["caller_cpu_ms_per_frame"] = thread_ns / frames / 1e6;
    state.counters["wall_ms_per_frame"] = wall_ns / frames / 1e6;
    state.counters["frame_budget_ms"] = 40;  // 25 pictures a second
}
BENCHMARK(BM_Dewarp4Views)->Unit(benchmark::kMillisecond)->UseRealTime();

// The CPU part of a mode change's mesh work: every builder the correction uses.
void BM_MeshBuilders(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(fishModNormal());
        benchmark::DoNotOptimize(fishModSphereRE());
        benchmark::DoNotOptimize(fishModIndexBuffer());
        benchmark::DoNotOptimize(fishModIndexBufferRange());
    }
}
BENCHMARK(BM_MeshBuilders)->Unit(benchmark::kMicrosecond);

// Programs, textures and all eleven models' buffers, as a new correction makes them.
void BM_CorrectionSetUp(benchmark::State& state)
{
    std::unique_ptr<COffscreenTarget> target = COffscreenTarget::Create(64, 64, WJGLProfile::kCore32);
    if (!target) {
        state.SkipWithError("no EGL surfaceless display with a core profile");
        return;
    }
    target->Lock();
    wjFISH_INTRIC_PARA_S intrinsic = {{1, 1, 1, 0}, 0};
    for (auto _ : state) {
        CFishCorrect fc;
        fc.fishCorrectInit(&intrinsic, 6);
        glFinish();
    }
    target->Unlock();
}
BENCHMARK(BM_CorrectionSetUp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
