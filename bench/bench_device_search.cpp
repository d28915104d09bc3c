// The device search's keeping of replies under a flood: every reply of a
// search task turned into a record and kept once per identity up to the
// cap (what a task does for each datagram), beside only turning each reply
// into a record (the cost of taking a reply at all, the floor). Replies
// name 4096 devices in turn, four times the cap, so most are duplicates or
// beyond it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "search/DevSearchRules.h"

namespace {

using namespace wj::dev_search;

constexpr int kIdentities = 4096;
constexpr std::size_t kReplyLength = 500;

std::vector<std::vector<uint8_t>> make_replies()
{
    std::vector<std::vector<uint8_t>> replies(kIdentities, std::vector<uint8_t>(kReplyLength, 0x5a));
    for (int i = 0; i < kIdentities; ++i) {
        char id[32];
        std::snprintf(id, sizeof(id), "DEVICE-%08d", i);
        std::memset(&replies[i][kIdentityOffset], 0, kReplyLength - kIdentityOffset);
        std::memcpy(&replies[i][kIdentityOffset], id, std::strlen(id));
    }
    return replies;
}

void BM_KeepFloodOfReplies(benchmark::State& state)
{
    const auto replies = make_replies();
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        found_devices found(kMaxDevices);
        for (int i = 0; i < n; ++i) {
            const auto& r = replies[i % kIdentities];
            found.add(device_from_reply(r.data(), r.size()));
        }
        benchmark::DoNotOptimize(found.records().data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_TakeRepliesOnly(benchmark::State& state)
{
    const auto replies = make_replies();
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            const auto& r = replies[i % kIdentities];
            SearchDevRsp d = device_from_reply(r.data(), r.size());
            benchmark::DoNotOptimize(&d);
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_KeepFloodOfReplies)->Arg(1 << 14)->Arg(1 << 17);
BENCHMARK(BM_TakeRepliesOnly)->Arg(1 << 14)->Arg(1 << 17);

BENCHMARK_MAIN();
