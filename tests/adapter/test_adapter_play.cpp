// The adapter against the real play library on the virtual display: a
// recorded file played into a native widget, its controls, its events, a
// snapshot, a local recording, zoom, and the libraries' start and release.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWindow>
#include <QWidget>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "AdapterHarness.h"
#include "FrameBuilder.h"
#include "ImageDecode.h"
#include "TestUtil.h"
// After Qt: the X headers define names Qt uses.
#include "ScreenPixel.h"

namespace {

using namespace wjadapter;
using wjkit::Near;

// kT0 is the start time, in microseconds, written into the fixture recording. Played times and
// ranges read back from the adapter use the same unit.
const unsigned long long kT0 = 1700000000000000ull;
// One frame step moves the played time by 40000, so the fixture holds frames 40000 microseconds
// apart.
const unsigned long long kSecond = 1000000ull;

// Colours of the quadrants fixture: top-left, top-right, bottom-left, bottom-right.
const int kQuads[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// The suite writes quads.wf once, into a temporary folder that every test shares and writes its
// own outputs to. Each test gets a fresh native 320x240 widget and a display connection for
// reading pixels off the screen.
class AdapterPlay : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The folder lives until TearDownTestSuite, so files made by one test stay beside the
        // fixture.
        dir_ = new wjkit::TempDir();
        wjkit::StreamPlan plan;
        plan.start_us = kT0;
        path_ = dir_->file("quads.wf");
        ASSERT_TRUE(wjkit::WriteRecording(path_, wjkit::VideoFramesOf(wjkit::FixturePath("quads.h264"), plan)));
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override
    {
        // dpy_ is assigned inside the condition and stays null when the application is only a
        // QCoreApplication. TearDown closes only a display that was opened.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !(dpy_ = XOpenDisplay(nullptr)))
            GTEST_SKIP() << "no virtual display";
        widget_.reset(new QWidget());
        // The attribute gives the widget a window of its own, which the play draws into.
        widget_->setAttribute(Qt::WA_NativeWindow);
        widget_->setGeometry(40, 40, 320, 240);
        widget_->show();
        // The wait for exposure lets pixel reads see the window on screen rather than one not yet
        // shown.
        ASSERT_TRUE(WaitUntil([&] { return widget_->isVisible() && widget_->windowHandle()->isExposed(); }));
    }
    void TearDown() override
    {
        // The widget is destroyed before its display connection closes.
        widget_.reset();
        if (dpy_)
            XCloseDisplay(dpy_);
    }

    // A play of the fixture: flags 0x140 show and start it.
    void* Start(int flags = 0x140, QWidget* widget = nullptr, void* context = nullptr, unsigned long* port = nullptr,
                const std::string& path = std::string())
    {
        // The fields are widget, null and flags. With flags 0 the widget is cleared as well, so
        // the file is only opened and not shown.
        PlayPreviewParam display = {widget ? widget : widget_.get(), nullptr, flags};
        if (flags == 0)
            display.widget = nullptr;
        // The request is zeroed. On success the adapter writes request.port, which is handed back
        // through *port when asked for.
        QWJLocalRecordPlayParam request;
        std::memset(&request, 0, sizeof(request));
        request.receiver = &log_;
        request.context = context ? context : &context_;
        const std::string& p = path.empty() ? path_ : path;
        // strncpy copies at most size-1 bytes, and the last byte stays zero from memset, so a path
        // that fills the field is still terminated.
        std::strncpy(request.path, p.c_str(), sizeof(request.path) - 1);
        void* handle = QWJAdapterStartLocalPlayHandle(0, &display, &request);
        if (port)
            *port = static_cast<unsigned long>(request.port);
        return handle;
    }

    // The colour on screen at (x, y) of the widget.
    void Pixel(int x, int y, int rgb[3])
    {
        // mapToGlobal turns widget coordinates into the screen coordinates that ScreenPixel reads.
        const QPoint at = widget_->mapToGlobal(QPoint(x, y));
        wjkit::ScreenPixel(dpy_, at.x(), at.y(), rgb);
    }
    bool WaitForColour(int x, int y, const int want[3], int ms = wjkit::kEventLimitMs)
    {
        return WaitUntil(
            [&] {
                int rgb[3];
                Pixel(x, y, rgb);
                return Near(rgb, want);
            },
            ms);
    }
    bool WaitPlayed(void* handle, unsigned long port, unsigned long long at_least, int ms = wjkit::kEventLimitMs)
    {
        // This polls the played time until it reaches at_least, in the same microseconds as kT0,
        // or gives false after ms.
        return WaitUntil([&] { return QWJAdapterGetCurPlayedTime(handle, port, 256, 0) >= at_least; }, ms);
    }

    // dir_ and path_ are static, shared by every test of the suite and of RequestAtAGuard.
    static wjkit::TempDir* dir_;
    static std::string path_;
    Display* dpy_ = nullptr;
    std::unique_ptr<QWidget> widget_;
    EventLog log_;
    int context_ = 0;
};

wjkit::TempDir* AdapterPlay::dir_ = nullptr;
std::string AdapterPlay::path_;

TEST_F(AdapterPlay, PlaysIntoAWidgetWithItsControlsAndEndsWithOneEvent)
{
    unsigned long port = 0;
    void* handle = Start(0x140, nullptr, nullptr, &port);
    ASSERT_NE(handle, nullptr);
    // A successful start writes a nonzero port into the request.
    ASSERT_NE(port, 0u);
    // Once a play has started the libraries, g_WJInited reads 0.
    EXPECT_EQ(g_WJInited, 0);
    ASSERT_TRUE(WaitForColour(240, 60, kQuads[1]));  // the top-right quadrant, drawn
    // The four sample points are the quadrant centres of the 320x240 widget: x 80 or 240, y 60 or
    // 180.
    ASSERT_TRUE(WaitForColour(80, 180, kQuads[2]));

    unsigned long long begin = 0, end = 0;
    EXPECT_EQ(QWJAdapterGetPlayTimeRange(handle, port, begin, end), 0);
    EXPECT_EQ(begin, kT0);
    EXPECT_EQ(end, kT0 + 6 * kSecond - 40000);  // the file's last frame

    // Pause holds the played time; normal play moves it on.
    ASSERT_EQ(QWJAdapterSetPlayMode(handle, port, 3, 0, 0, 0), 0);
    // GetPlayMode returns the mode last set, here 3, the pause.
    EXPECT_EQ(QWJAdapterGetPlayMode(handle, port, 0, 0), 3);
    Pump(100);
    const unsigned long long paused = QWJAdapterGetCurPlayedTime(handle, port, 256, 0);
    Pump(200);
    // The two reads are 200 ms apart and equal, so the pause holds the played time.
    EXPECT_EQ(QWJAdapterGetCurPlayedTime(handle, port, 256, 0), paused);
    // One step shows the next frame.
    ASSERT_EQ(QWJAdapterSetPlayMode(handle, port, 48, 0, 0, 0), 0);
    EXPECT_TRUE(WaitPlayed(handle, port, paused + 40000));
    Pump(100);
    // After the step and a further pump the time is exactly one frame on, so the step leaves the
    // play paused.
    EXPECT_EQ(QWJAdapterGetCurPlayedTime(handle, port, 256, 0), paused + 40000);
    ASSERT_EQ(QWJAdapterSetPlayMode(handle, port, 1, 0, 0, 0), 0);
    // 200000 is five frames of normal play after mode 1.
    EXPECT_TRUE(WaitPlayed(handle, port, paused + 200000));

    // Seeking, then the rest at sixteen times the speed.
    ASSERT_EQ(QWJAdapterSetPlayTimePos(handle, port, kT0 + 3 * kSecond), 0);
    EXPECT_TRUE(WaitPlayed(handle, port, kT0 + 3 * kSecond));
    // The played time reaches 3 s but stays under 4 s, so the seek landed where asked.
    EXPECT_LT(QWJAdapterGetCurPlayedTime(handle, port, 256, 0), kT0 + 4 * kSecond);
    ASSERT_EQ(QWJAdapterSetPlayMode(handle, port, 19, 0, 0, 0), 0);
    EXPECT_EQ(QWJAdapterGetPlayMode(handle, port, 0, 0), 19);

    // Sound settings of a file without sound.
    EXPECT_EQ(QWJAdapterSetPlayVolume(handle, port, 70, 0, 0), 0);
    EXPECT_EQ(QWJAdapterGetPlayVolume(handle, port, 0, 0), 70);
    EXPECT_EQ(QWJAdapterPlaySetMute(handle, port, 1, 0, 0), 0);
    EXPECT_EQ(QWJAdapterPlayGetMute(handle, port, 0, 0), 1);

    // The end event, 11, arrives quickly because of the sixteen-times mode. The further pump shows
    // no second end event comes, and the log holds only that one event, carrying the context the
    // request gave.
    ASSERT_TRUE(WaitUntil([&] { return log_.Count(QWJ_EVENT_PLAY, 11) > 0; }));
    Pump(300);
    EXPECT_EQ(log_.Count(QWJ_EVENT_PLAY, 11), 1u);
    EXPECT_EQ(log_.events.size(), 1u);
    EXPECT_EQ(log_.events[0].context, &context_);
    int w = 0, h = 0, bits = 99;
    // GetImageInfo reports 320 by 240 and leaves bits untouched.
    EXPECT_EQ(QWJAdapterGetImageInfo(handle, port, w, h, bits, 0), 0);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(bits, 99);  // the play library has no bits per pixel to give
    QWJAdapterStopLocalPlayHandle(handle);
}

TEST_F(AdapterPlay, SnapshotAndLocalRecording)
{
    unsigned long port = 0;
    void* handle = Start(0x140, nullptr, nullptr, &port);
    ASSERT_NE(handle, nullptr);
    // The played time reaches kT0 once the first frame is taken.
    ASSERT_TRUE(WaitPlayed(handle, port, kT0));
    // The played time starts with the first frame taken; a snapshot needs its
    // picture, which the window shows.
    ASSERT_TRUE(WaitForColour(80, 60, kQuads[0]));

    QWJNetDevCaptureParam capture;
    std::memset(&capture, 0, sizeof(capture));
    const std::string png = dir_->file("snap.png");
    std::strncpy(capture.path, png.c_str(), sizeof(capture.path) - 1);
    // Capture type 2 is refused with 1. Type 1 writes a PNG to the request's path and returns 0.
    EXPECT_EQ(QWJAdapterCapture(handle, &capture, 2, port), 1);
    ASSERT_EQ(QWJAdapterCapture(handle, &capture, 1, port), 0);
    wjkit::RgbPicture picture;
    ASSERT_TRUE(wjkit::DecodePng(wjkit::ReadFileBytes(png), &picture));
    ASSERT_EQ(picture.width, 320);
    const int at[4][2] = {{80, 60}, {240, 60}, {80, 180}, {240, 180}};
    for (int q = 0; q < 4; ++q) {
        // The picture is packed RGB rows of 320 pixels. The point (240, 60) starts at
        // (60*320+240)*3 = 58320.
        const uint8_t* p = &picture.rgb[static_cast<size_t>((at[q][1] * 320 + at[q][0]) * 3)];
        const int rgb[3] = {p[0], p[1], p[2]};
        EXPECT_TRUE(Near(rgb, kQuads[q])) << "quadrant " << q << ": " << rgb[0] << "," << rgb[1] << "," << rgb[2];
    }

    // Three seconds of the file recorded at four times the speed.
    ASSERT_EQ(QWJAdapterSetPlayMode(handle, port, 17, 0, 0, 0), 0);
    WJLocalRecordParam record;
    std::memset(&record, 0, sizeof(record));
    record.type = 1;
    const std::string recorded = dir_->file("recorded.wf");
    std::strncpy(record.path, recorded.c_str(), sizeof(record.path) - 1);
    // from is read before the recording starts. Waiting for from plus 3 s therefore covers three
    // seconds of the file.
    const unsigned long long from = QWJAdapterGetCurPlayedTime(handle, port, 256, 0);
    ASSERT_EQ(QWJAdapterStartlocalrecord(handle, port, &record), 0);
    // A second start keeps the recording that runs.
    WJLocalRecordParamEx again;
    std::memset(&again, 0, sizeof(again));
    std::strncpy(again.record_path, dir_->file("other.wf").c_str(), sizeof(again.record_path) - 1);
    // The second start returns 0 but does not switch files. other.wf is checked below to stay
    // empty.
    EXPECT_EQ(QWJAdapterStartlocalrecordEx(handle, port, &again), 0);
    ASSERT_TRUE(WaitPlayed(handle, port, from + 3 * kSecond));
    unsigned long long rb = 0, re = 0;
    // Stop gives the recorded begin and end times. The lower bound of 2.8 s leaves room below the
    // three seconds waited.
    ASSERT_EQ(QWJAdapterStoplocalrecord(handle, port, rb, re, 0, 0), 0);
    EXPECT_GE(re - rb, 2800000u);
    // Up to the last frame recorded, read ahead of the picture on show: within the file.
    EXPECT_LE(re - rb, 6 * kSecond - 40000);
    EXPECT_FALSE(wjkit::ReadFileBytes(recorded).empty());
    EXPECT_TRUE(wjkit::ReadFileBytes(dir_->file("other.wf")).empty());

    WJPlayGetFileInfoParam info;
    std::memset(&info, 0, sizeof(info));
    std::strncpy(info.path, recorded.c_str(), sizeof(info.path) - 1);
    // GetFileInfo reads the recorded file's own begin and end, which must match what Stop
    // reported.
    QWJAdapterGetFileInfo(handle, &info);
    EXPECT_EQ(info.begin, rb);
    EXPECT_EQ(info.end, re);
    QWJAdapterStopLocalPlayHandle(handle);

    // A picture from the recorded file's begin.
    WJLocalRecordParamEx pic;
    std::memset(&pic, 0, sizeof(pic));
    const std::string bmp = dir_->file("first.bmp");
    std::strncpy(pic.record_path, recorded.c_str(), sizeof(pic.record_path) - 1);
    std::strncpy(pic.snapshot_path, bmp.c_str(), sizeof(pic.snapshot_path) - 1);
    // The play is already stopped. The picture is made from the recorded file alone and written as
    // a BMP.
    EXPECT_EQ(QWJAdapterCreatePicbylocalFile(&pic), 0);
    wjkit::RgbPicture first;
    EXPECT_TRUE(wjkit::DecodeBmp(wjkit::ReadFileBytes(bmp), &first));
    EXPECT_EQ(first.width, 320);
}

TEST_F(AdapterPlay, PathsLongerThanTheFieldsGoWholeBesideThem)
{
    // An export folder on a disk: every path below it is over 300 bytes.
    std::string folder = dir_->path();
    // Three folders of 100 characters each, plus slashes, put every path below them over 300
    // bytes. That is longer than the 260-byte path fields.
    for (char c : {'n', 'a', 's'})
        folder += "/" + std::string(100, c);
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    const std::string source = folder + "/quads.wf";
    ASSERT_GT(source.size(), 300u);
    ASSERT_TRUE(wjkit::WriteFileBytes(source, wjkit::ReadFileBytes(path_)));

    PlayPreviewParam display = {widget_.get(), nullptr, 0x140};
    QWJLocalRecordPlayParam request;
    std::memset(&request, 0, sizeof(request));
    request.receiver = &log_;
    request.context = &context_;
    // The OfPath form takes the path as an argument. request.path stays empty from memset.
    void* handle = QWJAdapterStartLocalPlayHandleOfPath(0, &display, &request, source.c_str());
    ASSERT_NE(handle, nullptr);
    const unsigned long port = static_cast<unsigned long>(request.port);
    ASSERT_TRUE(WaitForColour(80, 60, kQuads[0]));

    QWJNetDevCaptureParam capture;
    std::memset(&capture, 0, sizeof(capture));
    const std::string png = folder + "/snap.png";
    // The snapshot goes to the long path argument, and capture.path stays empty.
    ASSERT_EQ(QWJAdapterCaptureOfPath(handle, &capture, 1, port, png.c_str()), 0);
    wjkit::RgbPicture picture;
    EXPECT_TRUE(wjkit::DecodePng(wjkit::ReadFileBytes(png), &picture));

    WJLocalRecordParamEx record;
    std::memset(&record, 0, sizeof(record));
    const std::string recorded = folder + "/recorded.wf", first = folder + "/recorded.png";
    const unsigned long long from = QWJAdapterGetCurPlayedTime(handle, port, 256, 0);
    // The recording and its picture each go to a long path passed beside the zeroed request.
    ASSERT_EQ(QWJAdapterStartlocalrecordExOfPaths(handle, port, &record, recorded.c_str(), first.c_str()), 0);
    ASSERT_TRUE(WaitPlayed(handle, port, from + kSecond));
    unsigned long long rb = 0, re = 0;
    ASSERT_EQ(QWJAdapterStoplocalrecord(handle, port, rb, re, 0, 0), 0);
    EXPECT_FALSE(wjkit::ReadFileBytes(recorded).empty());
    EXPECT_TRUE(wjkit::DecodePng(wjkit::ReadFileBytes(first), &picture));

    // A recording without a picture, switched to another file at a key frame.
    WJLocalRecordParam plain;
    std::memset(&plain, 0, sizeof(plain));
    plain.type = 1;
    const std::string before = folder + "/before.wf", after = folder + "/after.wf";
    const unsigned long long switched = QWJAdapterGetCurPlayedTime(handle, port, 256, 0);
    ASSERT_EQ(QWJAdapterStartlocalrecordOfPath(handle, port, &plain, before.c_str()), 0);
    // The switch comes right after the start. Two seconds of play cover the next key frame, so
    // before.wf and after.wf both get data.
    ASSERT_EQ(QWJAdapterSwitchRecordFileOfPath(handle, port, &plain, after.c_str()), 0);
    ASSERT_TRUE(WaitPlayed(handle, port, switched + 2 * kSecond));
    ASSERT_EQ(QWJAdapterStoplocalrecord(handle, port, rb, re, 0, 0), 0);
    EXPECT_FALSE(wjkit::ReadFileBytes(before).empty());
    EXPECT_FALSE(wjkit::ReadFileBytes(after).empty());

    WJPlayGetFileInfoParam info;
    std::memset(&info, 0, sizeof(info));
    // GetFileInfoOfPath reads the long-path source, whose first frame is at kT0.
    QWJAdapterGetFileInfoOfPath(handle, source.c_str(), &info);
    EXPECT_EQ(info.begin, kT0);
    QWJAdapterStopLocalPlayHandle(handle);

    // A picture of a file of a long path into a path that fits its field.
    WJLocalRecordParamEx pic;
    std::memset(&pic, 0, sizeof(pic));
    const std::string bmp = dir_->file("of_long.bmp");
    std::strncpy(pic.snapshot_path, bmp.c_str(), sizeof(pic.snapshot_path) - 1);
    // With a null third argument, the picture goes to the path in the request's field, and the
    // file is read from the long path given.
    EXPECT_EQ(QWJAdapterCreatePicbylocalFileOfPaths(&pic, source.c_str(), nullptr), 0);
    wjkit::RgbPicture of_long;
    EXPECT_TRUE(wjkit::DecodeBmp(wjkit::ReadFileBytes(bmp), &of_long));
    EXPECT_EQ(of_long.width, 320);
}

// Two pages whose second can be neither read nor written: a request placed
// so that it ends where the second begins makes a call that reads past the
// request fail at once.
class GuardedPage {
public:
    // Two pages are mapped readable and writable, and then the second is made inaccessible. If
    // either step fails, base_ stays null and ok() is false.
    GuardedPage()
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* at = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = at == MAP_FAILED ? nullptr : static_cast<char*>(at);
        // When mprotect fails, both pages are unmapped, so a failed guard holds no mapping.
        if (base_ && mprotect(base_ + page_, page_, PROT_NONE) != 0) {
            munmap(base_, 2 * page_);
            base_ = nullptr;
        }
    }
    ~GuardedPage()
    {
        if (base_)
            munmap(base_, 2 * page_);
    }
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;

    bool ok() const { return base_ != nullptr; }
    // A zeroed request of `size` bytes (its size in the interface) right
    // before the guard.
    template <typename Request>
    Request* Place(size_t size)
    {
        // The request ends exactly at the guard. With 4096-byte pages, a 288-byte request starts
        // at offset 4096-288 = 3808, and a read one byte past its end stops the process.
        char* at = base_ + page_ - size;
        // The request starts zeroed, as the other tests' requests are made with memset.
        std::memset(at, 0, size);
        return reinterpret_cast<Request*>(at);
    }

private:
    size_t page_ = 0;
    char* base_ = nullptr;
};

// The requests' sizes as the interface lays them out, whatever the header
// of the build says: play (port, receiver, context, a path of 260 bytes),
// snapshot (channel, caller, path, two options, an int), recording (type,
// path) and recording with a picture (type, reserved words, value, two
// paths).
const size_t kPlayRequestSize = 288;
const size_t kCaptureRequestSize = 288;
const size_t kRecordRequestSize = 264;
const size_t kRecordRequestExSize = 544;

void CopyPath(char* field, const std::string& path)
{
    // The path and its terminator must fit in 260 bytes. A failed ASSERT here returns only from
    // CopyPath, and the calling test goes on with the failure recorded.
    ASSERT_LT(path.size(), 260u);
    std::memcpy(field, path.c_str(), path.size() + 1);
}

// Each test places a request of the interface's size against the guard and expects the adapter
// call to succeed. So the adapter must read and write nothing beyond that size.
class RequestAtAGuard : public AdapterPlay {
protected:
    void SetUp() override
    {
        AdapterPlay::SetUp();
        // When the base SetUp has skipped or failed, the guard is not checked.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(guard_.ok());
    }

    // The fixture playing, with a picture on show.
    void* Playing(unsigned long* port)
    {
        // EXPECT is used here, not ASSERT, because the function returns a value. Callers assert on
        // the handle.
        void* handle = Start(0x140, nullptr, nullptr, port);
        EXPECT_NE(handle, nullptr);
        if (handle)
            EXPECT_TRUE(WaitForColour(80, 60, kQuads[0]));
        return handle;
    }

    GuardedPage guard_;
};

TEST_F(RequestAtAGuard, PlayStart)
{
    PlayPreviewParam display = {widget_.get(), nullptr, 0x140};
    auto* request = guard_.Place<QWJLocalRecordPlayParam>(kPlayRequestSize);
    request->receiver = &log_;
    request->context = &context_;
    CopyPath(request->path, path_);
    void* handle = QWJAdapterStartLocalPlayHandle(0, &display, request);
    ASSERT_NE(handle, nullptr);
    // The adapter writes the port inside the 288 bytes, before the guard.
    const unsigned long port = static_cast<unsigned long>(request->port);
    ASSERT_NE(port, 0u);
    EXPECT_TRUE(WaitForColour(240, 60, kQuads[1]));
    QWJAdapterStopLocalPlayHandle(handle);
}

TEST_F(RequestAtAGuard, Snapshot)
{
    unsigned long port = 0;
    void* handle = Playing(&port);
    ASSERT_NE(handle, nullptr);
    auto* capture = guard_.Place<QWJNetDevCaptureParam>(kCaptureRequestSize);
    const std::string png = dir_->file("guarded.png");
    CopyPath(capture->path, png);
    capture->unused = 256;
    EXPECT_EQ(QWJAdapterCapture(handle, capture, 1, port), 0);
    wjkit::RgbPicture picture;
    EXPECT_TRUE(wjkit::DecodePng(wjkit::ReadFileBytes(png), &picture));
    QWJAdapterStopLocalPlayHandle(handle);
}

TEST_F(RequestAtAGuard, RecordingAndItsSwitchToAnotherFile)
{
    unsigned long port = 0;
    void* handle = Playing(&port);
    ASSERT_NE(handle, nullptr);
    auto* record = guard_.Place<WJLocalRecordParam>(kRecordRequestSize);
    const std::string first = dir_->file("guarded_first.wf"), second = dir_->file("guarded_second.wf");
    record->type = 1;
    CopyPath(record->path, first);
    ASSERT_EQ(QWJAdapterStartlocalrecord(handle, port, record), 0);
    // The same request is given the second path before the switch, and the switch takes its path
    // from there.
    CopyPath(record->path, second);
    const unsigned long long from = QWJAdapterGetCurPlayedTime(handle, port, 256, 0);
    ASSERT_EQ(QWJAdapterSwitchRecordFile(handle, port, record), 0);
    // The switch is made at the next key frame (one a second).
    ASSERT_TRUE(WaitPlayed(handle, port, from + 2 * kSecond));
    unsigned long long begin = 0, end = 0;
    EXPECT_EQ(QWJAdapterStoplocalrecord(handle, port, begin, end, 0, 0), 0);
    EXPECT_FALSE(wjkit::ReadFileBytes(first).empty());
    EXPECT_FALSE(wjkit::ReadFileBytes(second).empty());
    QWJAdapterStopLocalPlayHandle(handle);
}

TEST_F(RequestAtAGuard, RecordingWithAPicture)
{
    unsigned long port = 0;
    void* handle = Playing(&port);
    ASSERT_NE(handle, nullptr);
    auto* record = guard_.Place<WJLocalRecordParamEx>(kRecordRequestExSize);
    const std::string recorded = dir_->file("guarded_ex.wf"), picture_path = dir_->file("guarded_ex.png");
    record->type = 1;
    CopyPath(record->record_path, recorded);
    CopyPath(record->snapshot_path, picture_path);
    const unsigned long long from = QWJAdapterGetCurPlayedTime(handle, port, 256, 0);
    ASSERT_EQ(QWJAdapterStartlocalrecordEx(handle, port, record), 0);
    ASSERT_TRUE(WaitPlayed(handle, port, from + kSecond));
    unsigned long long begin = 0, end = 0;
    ASSERT_EQ(QWJAdapterStoplocalrecord(handle, port, begin, end, 0, 0), 0);
    EXPECT_FALSE(wjkit::ReadFileBytes(recorded).empty());
    wjkit::RgbPicture picture;
    EXPECT_TRUE(wjkit::DecodePng(wjkit::ReadFileBytes(picture_path), &picture));
    QWJAdapterStopLocalPlayHandle(handle);
}

TEST_F(RequestAtAGuard, PictureOfARecordedFile)
{
    unsigned long port = 0;
    void* handle = Playing(&port);  // the libraries started
    ASSERT_NE(handle, nullptr);
    // The play is stopped first, so the picture is made with the libraries started and no play
    // running.
    QWJAdapterStopLocalPlayHandle(handle);
    auto* request = guard_.Place<WJLocalRecordParamEx>(kRecordRequestExSize);
    const std::string bmp = dir_->file("guarded_first.bmp");
    CopyPath(request->record_path, path_);
    CopyPath(request->snapshot_path, bmp);
    EXPECT_EQ(QWJAdapterCreatePicbylocalFile(request), 0);
    wjkit::RgbPicture picture;
    EXPECT_TRUE(wjkit::DecodeBmp(wjkit::ReadFileBytes(bmp), &picture));
    EXPECT_EQ(picture.width, 320);
}

TEST_F(AdapterPlay, ZoomShowsThePartAskedFor)
{
    unsigned long port = 0;
    void* handle = Start(0x140, nullptr, nullptr, &port);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(WaitForColour(80, 60, kQuads[0]));
    // Mode 3 pauses the play, so the picture stays the same while colours are checked.
    QWJAdapterSetPlayMode(handle, port, 3, 0, 0, 0);
    // The top-right quarter of the view fills the view.
    tagMYRECT quarter = {160, 0, 320, 120};
    ASSERT_EQ(QWJAdapterSetViewArea(handle, port, quarter, 320, 240, 0), 0);
    EXPECT_TRUE(WaitForColour(20, 20, kQuads[1]));
    EXPECT_TRUE(WaitForColour(300, 220, kQuads[1]));
    // Margins of 0 / -1 with no view size: the whole picture again.
    tagMYRECT whole = {0, 0, -1, -1};
    ASSERT_EQ(QWJAdapterSetViewArea(handle, port, whole, 0, 0, 0), 0);
    EXPECT_TRUE(WaitForColour(20, 20, kQuads[0]));
    EXPECT_TRUE(WaitForColour(300, 220, kQuads[3]));
    // 4:3 and 16:9 fitted pictures: 16:9 leaves bands above and below.
    EXPECT_EQ(QWJAdapterVideoDisplayscale(handle, port, 3), 0);
    const int black[3] = {0, 0, 0};
    EXPECT_TRUE(WaitForColour(80, 5, black));
    QWJAdapterChangeRenderProportion(handle, port, 0);
    // Proportion 0 fills the view again, so the band at row 5 shows the top-left colour once more.
    EXPECT_TRUE(WaitForColour(80, 5, kQuads[0]));
    QWJAdapterStopLocalPlayHandle(handle);
}

TEST_F(AdapterPlay, WithoutAWidgetAFileIsOnlyOpened)
{
    unsigned long port1 = 0, port2 = 0;
    void* first = Start(0, nullptr, nullptr, &port1);
    void* second = Start(0, nullptr, nullptr, &port2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    // Two opens of the same file give different handles and different ports.
    EXPECT_NE(port1, port2);
    unsigned long long begin = 0, end = 0;
    EXPECT_EQ(QWJAdapterGetPlayTimeRange(first, port1, begin, end), 0);
    EXPECT_EQ(begin, kT0);
    EXPECT_EQ(end, kT0 + 6 * kSecond - 40000);
    // Nothing decoded yet: no picture size for the zoom.
    tagMYRECT quarter = {160, 0, 320, 120};
    // With nothing decoded there is no picture size, so SetViewArea gives 1.
    EXPECT_EQ(QWJAdapterSetViewArea(first, port1, quarter, 320, 240, 0), 1);
    Pump(200);
    // The played time stays 0 and no event comes: an opened file is not played.
    EXPECT_EQ(QWJAdapterGetCurPlayedTime(first, port1, 256, 0), 0u);
    EXPECT_TRUE(log_.events.empty());
    QWJAdapterStopLocalPlayHandle(first);
    EXPECT_EQ(QWJAdapterGetPlayTimeRange(second, port2, begin, end), 0);
    QWJAdapterStopLocalPlayHandle(second);

    // Files that cannot be played give nothing.
    const std::string missing = dir_->file("missing.wf");
    const std::string no_extension = dir_->file("quads");
    // The fixture is renamed without its extension, and only EXPECTs follow before it is renamed
    // back. path_ is always restored for the later tests.
    std::rename(path_.c_str(), no_extension.c_str());
    EXPECT_EQ(Start(0x140, nullptr, nullptr, nullptr, missing), nullptr);
    EXPECT_EQ(Start(0x140, nullptr, nullptr, nullptr, no_extension), nullptr);
    std::rename(no_extension.c_str(), path_.c_str());

    // A list of two files. The first holds more frames than a play reads
    // ahead, so its reader is still in it when the range is asked for.
    WJPlayFileListEntry entries[2];
    std::memset(entries, 0, sizeof(entries));
    const std::string first_entry = dir_->file("first.wf");
    const std::string later = dir_->file("later.wf");
    {
        wjkit::StreamPlan plan;
        // first.wf holds the fixture twice, the second copy starting at kT0 plus 6 s, 12 s in all.
        // later.wf starts at kT0 plus 20 s.
        std::vector<std::vector<uint8_t>> frames = wjkit::VideoFramesOf(wjkit::FixturePath("quads.h264"), plan);
        plan.start_us = kT0 + 6 * kSecond;
        for (auto& frame : wjkit::VideoFramesOf(wjkit::FixturePath("quads.h264"), plan))
            frames.push_back(std::move(frame));
        ASSERT_TRUE(wjkit::WriteRecording(first_entry, frames));
        plan.start_us = kT0 + 20 * kSecond;
        ASSERT_TRUE(wjkit::WriteRecording(later, wjkit::VideoFramesOf(wjkit::FixturePath("quads.h264"), plan)));
    }
    std::strncpy(entries[0].path, first_entry.c_str(), sizeof(entries[0].path) - 1);
    std::strncpy(entries[1].path, later.c_str(), sizeof(entries[1].path) - 1);
    entries[0].begin = kT0;
    entries[0].end = kT0 + 12 * kSecond;
    entries[1].begin = kT0 + 20 * kSecond;
    entries[1].end = kT0 + 26 * kSecond;
    // The fields are port, receiver, context, entries and count. The adapter writes the port back
    // into list.port.
    QWJLocalRecordPlayFileListParam list = {0, &log_, &context_, entries, 2};
    PlayPreviewParam display = {widget_.get(), nullptr, 0x140};
    void* handle = QWJAdapterStartLocalFileListPlay(0, &display, &list);
    ASSERT_NE(handle, nullptr);
    const unsigned long port = static_cast<unsigned long>(list.port);
    // The time range is the open entry's; seeking into the second opens it.
    EXPECT_EQ(QWJAdapterGetPlayTimeRange(handle, port, begin, end), 0);
    EXPECT_EQ(begin, kT0);
    // The end is the open file's last frame, kT0 plus 12 s less 40000, not the entry's end.
    EXPECT_EQ(end, kT0 + 12 * kSecond - 40000);
    // 22 s lies inside the second entry, so the play opens later.wf, and the range then begins at
    // kT0 plus 20 s.
    ASSERT_EQ(QWJAdapterSetPlayTimePosEx(handle, port, kT0 + 22 * kSecond), 0);
    EXPECT_TRUE(WaitPlayed(handle, port, kT0 + 22 * kSecond));
    EXPECT_EQ(QWJAdapterGetPlayTimeRange(handle, port, begin, end), 0);
    EXPECT_EQ(begin, kT0 + 20 * kSecond);
    QWJAdapterStopLocalPlayHandle(handle);
}

TEST_F(AdapterPlay, ReleaseTwiceThenStartAgain)
{
    unsigned long port = 0;
    void* handle = Start(0x140, nullptr, nullptr, &port);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(WaitPlayed(handle, port, kT0));
    QWJAdapterStopLocalPlayHandle(handle);
    QWJAdapterRelease();
    EXPECT_EQ(g_WJInited, 1);
    // A second release changes nothing: g_WJInited stays 1.
    QWJAdapterRelease();
    EXPECT_EQ(g_WJInited, 1);
    // A start after release starts the libraries again, so g_WJInited turns 0 and the file plays
    // and shows.
    handle = Start(0x140, nullptr, nullptr, &port);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(g_WJInited, 0);
    EXPECT_TRUE(WaitPlayed(handle, port, kT0));
    EXPECT_TRUE(WaitForColour(240, 60, kQuads[1]));
    QWJAdapterStopLocalPlayHandle(handle);
    // The libraries are left released for the tests that follow.
    QWJAdapterRelease();
}

}  // namespace

// A QApplication only when the virtual display answers (listing the tests
// needs none).
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display. Without an answering display, a QCoreApplication is
    // made, and every AdapterPlay test then skips in SetUp.
    if (!::testing::GTEST_FLAG(list_tests) && wjkit::DisplayAnswers()) {
        QApplication app(argc, argv);
        return RUN_ALL_TESTS();
    }
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
