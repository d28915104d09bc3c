// The player's process keeps its allocator's bounds fixed (PlayerAllocator.h):
// each case runs in a process of its own, as the settings are the process's,
// and is seen on glibc's allocator only (a sanitizer's shows nothing).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>

#include "AllocatorProbe.h"
#include "PlayerAllocator.h"
#include "TestChild.h"
#include "WaitLimit.h"

namespace {

const size_t kKiB = 1024;
const char kCaseVariable[] = "WJ_TEST_PLAYER_ALLOCATOR_CASE";

// The case a child runs, as its parent named it ("<index>:<reason file>"),
// or false.
bool ChildCase(size_t* index, std::string* reason_file)
{
    const char* asked = std::getenv(kCaseVariable);
    if (!asked)
        return false;
    const std::string text = asked;
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    *index = std::strtoul(text.c_str(), nullptr, 10);
    *reason_file = text.substr(colon + 1);
    return true;
}

// Runs `child` for case `index` with `variable` set to `value` (when not
// null) in its environment from its start, where glibc reads it; the
// parent's own value comes back afterwards. The child's status; `why` holds
// the reason a child gave for seeing nothing.
int RunCaseChild(const char* child, size_t index, const char* variable, const char* value, std::string* why)
{
    const char* old = variable ? std::getenv(variable) : nullptr;
    const std::string kept = old ? old : "";
    if (variable)
        setenv(variable, value, 1);
    const auto value_of = [index](const std::string& reason_file) {
        return std::to_string(index) + ":" + reason_file;
    };
    const int status = wjkit::RunTestChildWithReason(child, kCaseVariable, value_of, 0, why);
    if (variable) {
        if (old)
            setenv(variable, kept.c_str(), 1);
        else
            unsetenv(variable);
    }
    return status;
}

// What the process's environment says before the player sets its
// allocator up, and whether a block of 256 KiB is then mapped on its own
// after a block of 4 MiB was freed (which raises glibc's own bound).
struct AllocatorCase {
    const char* what;
    const char* variable;  // set for the child, or null
    const char* value;
    bool mapped;
};

const AllocatorCase kCases[] = {
    {"glibc's bound, kept by the player", nullptr, nullptr, true},
    {"the user's bound of 1 MiB", "MALLOC_MMAP_THRESHOLD_", "1048576", false},
    {"the user's bound among glibc's tunables", "GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=1048576", false},
};

// Run only as a child of ThePlayersBoundsStayWhereItSetsThem, once per case.
TEST(PlayerAllocatorChild, DISABLED_SetsUpTheProcess)
{
    size_t index = 0;
    std::string reason_file;
    ASSERT_TRUE(ChildCase(&index, &reason_file));
    ASSERT_LT(index, sizeof(kCases) / sizeof(kCases[0]));
    const AllocatorCase& c = kCases[index];
    // Beyond any bound glibc sets by itself: mapped, unless the allocator
    // is another one.
    if (!wjkit::MappedOnItsOwn(64 * 1024 * kKiB)) {
        wjkit::WriteChildReason(reason_file, "the allocator is not glibc's: its blocks show nothing");
        return;
    }
    SetPlayerAllocator();
    wjkit::TakeAndFree(4 * 1024 * kKiB);
    EXPECT_EQ(wjkit::MappedOnItsOwn(256 * kKiB), c.mapped);
}

TEST(PlayerAllocator, ThePlayersBoundsStayWhereItSetsThem)
{
    for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
        SCOPED_TRACE(kCases[i].what);
        std::string why;
        EXPECT_EQ(RunCaseChild("PlayerAllocatorChild.DISABLED_SetsUpTheProcess", i, kCases[i].variable,
                               kCases[i].value, &why),
                  0);
        if (!why.empty())
            RecordProperty("blocks", why);
    }
}

// The process's own resident memory (without the pages of mapped files), KiB.
long resident_own_kib()
{
    long kib = -1;
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return kib;
    char line[256];
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "RssAnon:", 8) == 0)
            kib = std::atol(line + 8);
    std::fclose(f);
    return kib;
}

// What the process's environment says, and whether the free pages between
// blocks still in use go back to the system when the player asks.
struct ReturnCase {
    const char* what;
    const char* variable;  // set for the child, or null
    const char* value;
    bool returned;
};

const ReturnCase kReturnCases[] = {
    {"glibc's trim bound, as the player sets it", nullptr, nullptr, true},
    {"the user's trim bound", "MALLOC_TRIM_THRESHOLD_", "1048576", false},
    {"the user's trim bound among glibc's tunables", "GLIBC_TUNABLES", "glibc.malloc.trim_threshold=1048576", false},
};

// Run only as a child of FreeMemoryGoesBackOnceForThePlaysClosed, once per case.
TEST(PlayerAllocatorChild, DISABLED_GivesFreeMemoryBack)
{
    size_t index = 0;
    std::string reason_file;
    ASSERT_TRUE(ChildCase(&index, &reason_file));
    ASSERT_LT(index, sizeof(kReturnCases) / sizeof(kReturnCases[0]));
    const ReturnCase& c = kReturnCases[index];
    if (!wjkit::MappedOnItsOwn(64 * 1024 * kKiB)) {
        wjkit::WriteChildReason(reason_file, "the allocator is not glibc's: its blocks show nothing");
        return;
    }
    SetPlayerAllocator();
    // 32 MiB of blocks of 64 KiB (taken from a heap), written; all but the
    // last are freed, which keeps them below the heap's top.
    const size_t kBlock = 64 * kKiB;
    std::vector<char*> blocks;
    for (int i = 0; i < 512; ++i) {
        char* block = static_cast<char*>(std::malloc(kBlock));
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, kBlock);
        blocks.push_back(block);
    }
    for (size_t i = 0; i + 1 < blocks.size(); ++i)
        std::free(blocks[i]);
    const long held = resident_own_kib();
    const unsigned long long before = FreeMemoryReturns();
    // Two plays closed one after the other: one return, once the loop runs.
    ReturnFreeMemorySoon();
    ReturnFreeMemorySoon();
    const QDeadlineTimer deadline(wjkit::kEventLimitMs);
    while (FreeMemoryReturns() == before && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(FreeMemoryReturns(), before + 1);
    const long given_back = held - resident_own_kib();
    if (c.returned)
        EXPECT_GE(given_back, 16 * 1024L) << "KiB given back";
    else
        EXPECT_LT(given_back, 8 * 1024L) << "KiB given back";
    std::free(blocks.back());
}

TEST(PlayerAllocator, FreeMemoryGoesBackOnceForThePlaysClosed)
{
    for (size_t i = 0; i < sizeof(kReturnCases) / sizeof(kReturnCases[0]); ++i) {
        SCOPED_TRACE(kReturnCases[i].what);
        std::string why;
        EXPECT_EQ(RunCaseChild("PlayerAllocatorChild.DISABLED_GivesFreeMemoryBack", i, kReturnCases[i].variable,
                               kReturnCases[i].value, &why),
                  0);
        if (!why.empty())
            RecordProperty("blocks", why);
    }
}

// The heaps (arenas) glibc's allocator has made so far.
int arenas()
{
    char* text = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&text, &size);
    if (!f)
        return -1;
    malloc_info(0, f);
    std::fclose(f);
    int n = 0;
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at)
        ++n;
    std::free(text);
    return n;
}

// What the process's environment says of its heaps, and whether eight
// threads that allocate side by side may then have more than the player's
// two: a user's choice of how many there are (their bound, or the number
// glibc makes before it bounds them) is the user's.
struct ArenaCase {
    const char* what;
    const char* variable;  // set for the child, or null
    const char* value;
    bool more_than_two;
};

const ArenaCase kArenaCases[] = {
    {"the player's two heaps", nullptr, nullptr, false},
    {"the user's bound", "MALLOC_ARENA_MAX", "6", true},
    {"the user's bound among glibc's tunables", "GLIBC_TUNABLES", "glibc.malloc.arena_max=6", true},
    {"the heaps the user lets glibc make before it bounds them", "MALLOC_ARENA_TEST", "16", true},
    {"the same among glibc's tunables", "GLIBC_TUNABLES", "glibc.malloc.arena_test=16", true},
};

// Run only as a child of TheUsersChoiceOfHeapsIsKept, once per case.
TEST(PlayerAllocatorChild, DISABLED_SetsUpTheHeaps)
{
    size_t index = 0;
    std::string reason_file;
    ASSERT_TRUE(ChildCase(&index, &reason_file));
    ASSERT_LT(index, sizeof(kArenaCases) / sizeof(kArenaCases[0]));
    const ArenaCase& c = kArenaCases[index];
    if (!wjkit::MappedOnItsOwn(64 * 1024 * kKiB) || arenas() < 1) {
        wjkit::WriteChildReason(reason_file, "the allocator is not glibc's: its heaps show nothing");
        return;
    }
    SetPlayerAllocator();
    // Eight threads alive together, each taking a block: each asks for a
    // heap of its own while the bound lets glibc make one.
    const int kThreads = 8;
    std::mutex mutex;
    std::condition_variable cond;
    int taken = 0;
    bool done = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            char* volatile block = static_cast<char*>(std::malloc(64));
            block[0] = 1;
            std::unique_lock<std::mutex> lock(mutex);
            ++taken;
            cond.notify_all();
            cond.wait(lock, [&] { return done; });
            std::free(block);
        });
    {
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait(lock, [&] { return taken == kThreads; });
    }
    const int made = arenas();
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    cond.notify_all();
    for (std::thread& t : threads)
        t.join();
    if (c.more_than_two)
        EXPECT_GT(made, 2);
    else
        EXPECT_LE(made, 2);
}

TEST(PlayerAllocator, TheUsersChoiceOfHeapsIsKept)
{
    for (size_t i = 0; i < sizeof(kArenaCases) / sizeof(kArenaCases[0]); ++i) {
        SCOPED_TRACE(kArenaCases[i].what);
        std::string why;
        EXPECT_EQ(RunCaseChild("PlayerAllocatorChild.DISABLED_SetsUpTheHeaps", i, kArenaCases[i].variable,
                               kArenaCases[i].value, &why),
                  0);
        if (!why.empty())
            RecordProperty("heaps", why);
    }
}

}  // namespace
