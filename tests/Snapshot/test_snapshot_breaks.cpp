// The snapshot writer attacked where its rules meet: errors made at each
// step through the file seam, pipes and devices with readers of every pace,
// many writers on one file or one pipe, other programs' locks, read-only
// mounts with a file bound over a path, and extreme timing settings.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SnapshotFileOps.h"
#include "TestUtil.h"
#include "WJSnapshotFile.h"
#include "WJTiming.h"

namespace {

using wjkit::TempDir;

// ------------------------------------------------------------ the seam

enum Op { kCreate, kOpen, kWrite, kFsync, kClose, kFlock, kFallocate, kFtruncate, kRename, kOps };

// Per step: the errno it answers and how many more times (-1: always).
// A close closes all the same.
std::atomic<int> g_error[kOps];
std::atomic<int> g_times[kOps];

// A write over a regular file that stalls until released.
std::mutex g_stall_mutex;
std::condition_variable g_stall_changed;
bool g_stall = false, g_stalled = false;

bool injected(Op op)
{
    int left = g_times[op].load();
    while (left != 0) {
        if (left < 0 || g_times[op].compare_exchange_weak(left, left - 1)) {
            errno = g_error[op].load();
            return true;
        }
    }
    return false;
}

const WJSnapshotFileOps& sys() { return wj_snapshot_system_file_ops(); }

int seam_openat(int folder, const char* name, int flags, mode_t mode)
{
    if (injected((flags & O_EXCL) ? kCreate : kOpen))
        return -1;
    return sys().openat(folder, name, flags, mode);
}
ssize_t seam_write(int fd, const void* data, std::size_t length)
{
    if (injected(kWrite))
        return -1;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::unique_lock<std::mutex> guard(g_stall_mutex);
        if (g_stall) {
            g_stalled = true;
            g_stall_changed.notify_all();
            g_stall_changed.wait(guard, [] { return !g_stall; });
        }
    }
    return sys().write(fd, data, length);
}
int seam_fsync(int fd) { return injected(kFsync) ? -1 : sys().fsync(fd); }
int seam_close(int fd)
{
    const int closed = sys().close(fd);
    if (closed == 0 && injected(kClose))
        return -1;
    return closed;
}
int seam_flock(int fd, int operation) { return injected(kFlock) ? -1 : sys().flock(fd, operation); }
int seam_fallocate(int fd, int mode, off_t offset, off_t length)
{
    return injected(kFallocate) ? -1 : sys().fallocate(fd, mode, offset, length);
}
int seam_ftruncate(int fd, off_t length) { return injected(kFtruncate) ? -1 : sys().ftruncate(fd, length); }
int seam_renameat(int a, const char* from, int b, const char* to)
{
    return injected(kRename) ? -1 : sys().renameat(a, from, b, to);
}

WJSnapshotFileOps make_seam()
{
    WJSnapshotFileOps o = sys();
    o.openat = seam_openat;
    o.write = seam_write;
    o.fsync = seam_fsync;
    o.close = seam_close;
    o.flock = seam_flock;
    o.fallocate = seam_fallocate;
    o.ftruncate = seam_ftruncate;
    o.renameat = seam_renameat;
    return o;
}
const WJSnapshotFileOps g_seam = make_seam();

void inject(Op op, int error, int times)
{
    g_error[op] = error;
    g_times[op] = times;
}

// ------------------------------------------------------------ helpers

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<uint8_t> picture(std::size_t length, uint8_t seed)
{
    std::vector<uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 4096);
    return bytes;
}

std::string as_string(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

bool write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    return wj_write_snapshot(path, bytes.data(), bytes.size());
}

// Only the names given, nothing temporary.
std::vector<std::string> names(const TempDir& dir) { return wjkit::NamesIn(dir.path()); }

bool sigpipe_pending()
{
    sigset_t pending;
    sigemptyset(&pending);
    return ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

sigset_t current_mask()
{
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return mask;
}

bool same_mask(const sigset_t& a, const sigset_t& b)
{
    for (int s = 1; s < NSIG; ++s)
        if (sigismember(&a, s) != sigismember(&b, s))
            return false;
    return true;
}

int open_descriptors()
{
    int n = 0;
    for (const auto& name : wjkit::NamesIn("/proc/self/fd"))
        n += name.empty() ? 0 : 1;
    return n;
}

class SnapshotBreaks : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int op = 0; op < kOps; ++op)
            inject(static_cast<Op>(op), 0, 0);
        m_lock_wait = wj_timing().snapshot_lock_wait_ms.load();
        m_lock_poll = wj_timing().snapshot_lock_poll_ms.load();
        m_pipe_wait = wj_timing().snapshot_pipe_wait_ms.load();
        wj_snapshot_use_file_ops(&g_seam);
        m_fds = open_descriptors();
        m_mask = current_mask();
    }
    void TearDown() override
    {
        wj_snapshot_use_file_ops(nullptr);
        wj_timing().snapshot_lock_wait_ms = m_lock_wait;
        wj_timing().snapshot_lock_poll_ms = m_lock_poll;
        wj_timing().snapshot_pipe_wait_ms = m_pipe_wait;
        EXPECT_EQ(open_descriptors(), m_fds) << "a descriptor leaked";
        EXPECT_TRUE(same_mask(m_mask, current_mask())) << "the signal mask changed";
        EXPECT_FALSE(sigpipe_pending());
    }
    TempDir m_dir;
    unsigned m_lock_wait = 0, m_lock_poll = 0, m_pipe_wait = 0;
    int m_fds = 0;
    sigset_t m_mask;
};

// A reader of a FIFO that the test made: it holds a write end of its own
// so that the pipe ends only when the test lets it go.
class FifoReader {
public:
    explicit FifoReader(const std::string& path)
    {
        ::mkfifo(path.c_str(), 0600);
        m_read = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        m_write = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ::fcntl(m_read, F_SETFL, 0);
        m_thread = std::thread([this] {
            char buf[65536];
            for (;;) {
                const ssize_t n = ::read(m_read, buf, sizeof(buf));
                if (n > 0)
                    m_bytes.append(buf, static_cast<std::size_t>(n));
                else if (n == 0 || errno != EINTR)
                    break;
            }
        });
    }
    // Every byte that came, once every writer let go.
    std::string Finish()
    {
        if (m_write >= 0)
            ::close(m_write);
        m_write = -1;
        if (m_thread.joinable())
            m_thread.join();
        return m_bytes;
    }
    ~FifoReader()
    {
        Finish();
        ::close(m_read);
    }

private:
    int m_read = -1, m_write = -1;
    std::string m_bytes;
    std::thread m_thread;
};

// ------------------------------------------------------------ pipes

// Two writers on one pipe at once: the reader gets each picture whole, one
// after the other, never the bytes of both mixed.
TEST_F(SnapshotBreaks, TwoWritersOnOnePipeEachPictureWhole)
{
    wj_timing().snapshot_pipe_wait_ms = 600000;
    const std::string fifo = m_dir.file("pipe");
    FifoReader reader(fifo);
    const auto a = picture(512 * 1024, 1), b = picture(512 * 1024, 99);
    std::atomic<bool> wrote_a{false}, wrote_b{false};
    std::thread ta([&] { wrote_a = write(fifo, a); });
    std::thread tb([&] { wrote_b = write(fifo, b); });
    ta.join();
    tb.join();
    const std::string got = reader.Finish();
    ASSERT_TRUE(wrote_a);
    ASSERT_TRUE(wrote_b);
    EXPECT_TRUE(got == as_string(a) + as_string(b) || got == as_string(b) + as_string(a))
        << "the two pictures came mixed";
}

// A reader that takes a page now and then cannot hold the call past the
// pipe wait: the picture fails rather than waiting for it.
TEST_F(SnapshotBreaks, TricklingReaderBoundedByPipeWait)
{
    wj_timing().snapshot_pipe_wait_ms = 200;
    const std::string fifo = m_dir.file("pipe");
    ::mkfifo(fifo.c_str(), 0600);
    const int rd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(rd, 0);
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        char page[4096];
        while (!done) {
            struct pollfd p = {rd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                (void)!::read(rd, page, sizeof(page));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // At a page per 20 ms, 16 MiB would take minutes.
    const auto big = picture(16 * 1024 * 1024, 3);
    EXPECT_FALSE(write(fifo, big));
    done = true;
    trickle.join();
    ::close(rd);
}

// Within the pipe wait, every byte; the extreme settings (none, the
// largest) take nothing away from a reader that is there.
TEST_F(SnapshotBreaks, ReaderWithinPipeWaitGetsEveryByte)
{
    struct Case {
        unsigned wait;
        std::size_t length;
    } cases[] = {{0, 1000}, {0, 0}, {UINT_MAX, 3 * 1024 * 1024 + 17}, {600000, 1}};
    for (const Case& c : cases) {
        wj_timing().snapshot_pipe_wait_ms = c.wait;
        const std::string fifo = m_dir.file("pipe" + std::to_string(c.wait) + "-" + std::to_string(c.length));
        FifoReader reader(fifo);
        const auto bytes = picture(c.length, 5);
        EXPECT_TRUE(write(fifo, bytes)) << c.wait << " " << c.length;
        EXPECT_EQ(reader.Finish(), as_string(bytes)) << c.wait << " " << c.length;
    }
}

// A reader that goes away in the middle: fails, and no SIGPIPE is left.
TEST_F(SnapshotBreaks, ReaderGoneMidWrite)
{
    wj_timing().snapshot_pipe_wait_ms = 600000;
    const std::string fifo = m_dir.file("pipe");
    ::mkfifo(fifo.c_str(), 0600);
    const int rd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(rd, 0);
    ::fcntl(rd, F_SETFL, 0);
    std::thread reader([&] {
        char page[4096];
        (void)!::read(rd, page, sizeof(page));
        ::close(rd);
    });
    EXPECT_FALSE(write(fifo, picture(8 * 1024 * 1024, 4)));
    reader.join();
}

TEST_F(SnapshotBreaks, Devices)
{
    const auto bytes = picture(100000, 6);
    EXPECT_TRUE(write("/dev/null", bytes));
    EXPECT_FALSE(write("/dev/full", bytes));
    inject(kClose, EINTR, 1);
    EXPECT_TRUE(write("/dev/null", bytes)) << "every byte went before the close";
    inject(kClose, EINTR, 1);
    EXPECT_FALSE(write("/dev/full", bytes));
}

// ------------------------------------------------------------ errnos

// A step interrupted several times is made again: the picture whole, both
// beside the path and over it.
TEST_F(SnapshotBreaks, EveryStepInterruptedSeveralTimes)
{
    const Op steps[] = {kCreate, kOpen, kWrite, kFsync, kFlock, kFallocate, kFtruncate, kRename, kClose};
    for (const bool over : {false, true}) {
        for (const Op step : steps) {
            if ((step == kCreate || step == kRename) && over)
                continue;
            if ((step == kOpen || step == kFallocate || step == kFtruncate) && !over)
                continue;
            const std::string path = m_dir.file("p.jpg");
            write_file(path, "older bytes");
            if (over)
                inject(kCreate, EACCES, -1);
            inject(step, EINTR, step == kClose ? 1 : 3);
            const auto bytes = picture(70000, static_cast<uint8_t>(step));
            EXPECT_TRUE(write(path, bytes)) << "over " << over << " step " << step;
            EXPECT_EQ(read_file(path), as_string(bytes)) << "over " << over << " step " << step;
            EXPECT_EQ(names(m_dir), std::vector<std::string>{"p.jpg"});
            inject(kCreate, 0, 0);
            inject(step, 0, 0);
        }
    }
}

// Lack of room at the first write over a file in place, before a byte of
// it was written over: the older file stays as it was.
TEST_F(SnapshotBreaks, NoRoomAtFirstWriteInPlaceKeepsOlder)
{
    for (const int reserve : {0, EOPNOTSUPP}) {
        for (const int error : {ENOSPC, EDQUOT, EFBIG}) {
            const std::string path = m_dir.file("p.jpg");
            write_file(path, "older bytes of the file");
            inject(kCreate, EACCES, -1);
            inject(kFallocate, reserve, reserve ? -1 : 0);
            inject(kWrite, error, -1);
            EXPECT_FALSE(write(path, picture(50000, 8)));
            EXPECT_EQ(read_file(path), "older bytes of the file") << "reserve " << reserve << " error " << error;
            EXPECT_EQ(names(m_dir), std::vector<std::string>{"p.jpg"});
            for (int op = 0; op < kOps; ++op)
                inject(static_cast<Op>(op), 0, 0);
        }
    }
}

// A close interrupted after a good flush counts as written; one without a
// good flush (beside the path) leaves the older file as it was, nothing new.
TEST_F(SnapshotBreaks, CloseInterrupted)
{
    const std::string path = m_dir.file("p.jpg");
    for (const bool over : {false, true}) {
        write_file(path, "older");
        if (over)
            inject(kCreate, EACCES, -1);
        inject(kClose, EINTR, 1);
        const auto bytes = picture(30000, 9);
        EXPECT_TRUE(write(path, bytes)) << over;
        EXPECT_EQ(read_file(path), as_string(bytes)) << over;
        inject(kCreate, 0, 0);
    }
    write_file(path, "older");
    inject(kFsync, EIO, 1);
    inject(kClose, EINTR, 1);
    EXPECT_FALSE(write(path, picture(30000, 10)));
    EXPECT_EQ(read_file(path), "older");
    EXPECT_EQ(names(m_dir), std::vector<std::string>{"p.jpg"});
}

// ------------------------------------------------------------ locks

// Writers of the process behind another program's lock each end within
// their own lock wait (while the lock is still held), and the older file
// stays; a writer stalled in a write holds another no longer either.
TEST_F(SnapshotBreaks, LockWaitBoundsEveryWriter)
{
    wj_timing().snapshot_lock_wait_ms = 150;
    const std::string path = m_dir.file("p.jpg");
    const std::string link = m_dir.file("q.jpg");
    write_file(path, "older");
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    inject(kCreate, EACCES, -1);
    const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    std::vector<std::thread> writers;
    std::atomic<int> failed{0};
    for (int i = 0; i < 6; ++i)
        writers.emplace_back([&, i] {
            if (!write(i % 2 ? path : link, picture(20000, static_cast<uint8_t>(i))))
                ++failed;
        });
    for (auto& t : writers)
        t.join();
    EXPECT_EQ(failed, 6);
    EXPECT_EQ(read_file(path), "older");
    ::close(other);

    // One writer stalled in its write; another behind it fails in time.
    {
        std::lock_guard<std::mutex> guard(g_stall_mutex);
        g_stall = true;
        g_stalled = false;
    }
    const auto first = picture(20000, 40);
    std::atomic<bool> first_written{false};
    std::thread stalled([&] { first_written = write(path, first); });
    {
        std::unique_lock<std::mutex> guard(g_stall_mutex);
        g_stall_changed.wait(guard, [] { return g_stalled; });
    }
    EXPECT_FALSE(write(link, picture(20000, 41)));
    {
        std::lock_guard<std::mutex> guard(g_stall_mutex);
        g_stall = false;
    }
    g_stall_changed.notify_all();
    stalled.join();
    EXPECT_TRUE(first_written);
    EXPECT_EQ(read_file(link), as_string(first));
}

// Many writers over one file through two names: the file ends as one of
// the pictures, whole; no lock wait and the largest take nothing away.
TEST_F(SnapshotBreaks, ManyWritersOverOneFileEndWhole)
{
    const std::string path = m_dir.file("p.jpg");
    const std::string link = m_dir.file("q.jpg");
    write_file(path, "older");
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    inject(kCreate, EACCES, -1);
    wj_timing().snapshot_lock_wait_ms = UINT_MAX;
    wj_timing().snapshot_lock_poll_ms = UINT_MAX;
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < 8; ++i)
        pictures.push_back(picture(10000 + 3000 * static_cast<std::size_t>(i), static_cast<uint8_t>(i)));
    std::vector<std::thread> writers;
    std::atomic<int> written{0};
    for (int i = 0; i < 8; ++i)
        writers.emplace_back([&, i] {
            if (write(i % 2 ? path : link, pictures[static_cast<std::size_t>(i)]))
                ++written;
        });
    for (auto& t : writers)
        t.join();
    EXPECT_EQ(written, 8);
    const std::string got = read_file(path);
    bool whole = false;
    for (const auto& p : pictures)
        whole = whole || got == as_string(p);
    EXPECT_TRUE(whole);

    wj_timing().snapshot_lock_wait_ms = 0;
    const auto last = picture(5000, 77);
    EXPECT_TRUE(write(link, last));
    EXPECT_EQ(read_file(path), as_string(last));
}

// ------------------------------------------------------------ mounts

// In a mount namespace of its own (a child process): a folder bound
// read-only, a writable file bound over one path in it. The bound file is
// written; a plain file of the folder is refused and kept; a new path is
// refused; nothing new is left in the folder.
TEST_F(SnapshotBreaks, ReadOnlyFolderWithBoundFile)
{
    const std::string ro = m_dir.file("ro"), elsewhere = m_dir.file("elsewhere.jpg");
    ASSERT_EQ(::mkdir(ro.c_str(), 0755), 0);
    write_file(ro + "/plain.jpg", "plain older");
    write_file(ro + "/bound.jpg", "placeholder");
    write_file(elsewhere, "bound older");
    const auto bytes = picture(40000, 12);
    wj_snapshot_use_file_ops(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            ::_exit(100);
        auto put = [](const char* file, const std::string& text) {
            const int fd = ::open(file, O_WRONLY);
            const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            if (fd >= 0)
                ::close(fd);
            return ok;
        };
        put("/proc/self/setgroups", "deny");
        if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            ::_exit(100);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, ro.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0 ||
            ::mount(elsewhere.c_str(), (ro + "/bound.jpg").c_str(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(100);
        int faults = 0;
        if (!write(ro + "/bound.jpg", bytes) || read_file(ro + "/bound.jpg") != as_string(bytes))
            faults |= 1;
        if (write(ro + "/plain.jpg", bytes) || read_file(ro + "/plain.jpg") != "plain older")
            faults |= 2;
        if (write(ro + "/new.jpg", bytes))
            faults |= 4;
        if (wjkit::NamesIn(ro) != std::vector<std::string>{"bound.jpg", "plain.jpg"})
            faults |= 8;
        ::_exit(faults);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    wj_snapshot_use_file_ops(&g_seam);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: bound file not written, 2: plain file not kept, 4: new path written, "
                                         "8: something left";
    EXPECT_EQ(read_file(elsewhere), as_string(bytes));
}

}  // namespace
