// The adapter's event classes and its guards: what each event copies, the
// play message callback, the zoom margins, calls that must fail without
// starting any library, and the slots of the adapter's interface.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "AdapterHarness.h"
#include "QWJAdapterCallbacks.h"
#include "QWJWin.h"
#include "QWJwinFactory.h"

namespace {

using namespace wjadapter;

// Each Case passes the constructor a pointer into a buffer of 0x100000 'x' bytes and a length.
// "kept" says whether the event takes a copy. When it does not, data stays null and length and
// context read zero and null, so a refused payload leaves the whole event empty rather than half
// filled.
TEST(AdapterEvents, DataCopiesUpToTheirLimits)
{
    // 0x100000 is one byte more than the largest payload the alarm, analysis and log events
    // accept. That lets this single buffer serve every case in both loops.
    const std::string big(0x100000, 'x');
    int ctx = 0;
    struct Case {
        const char* name;
        unsigned length;
        bool null_data;
        bool kept;
    };
    // QDevDataEvent: 1023 bytes at most.
    for (const Case& c : {Case{"1023", 1023, false, true}, Case{"1024", 1024, false, false}, Case{"null", 8, true, false}}) {
        // The null case still passes a length of 8. This shows the null pointer alone causes the
        // refusal, not a length limit.
        QDevDataEvent e(QWJ_EVENT_SEARCH, c.null_data ? nullptr : big.data(), c.length, &ctx);
        EXPECT_EQ(e.data != nullptr, c.kept) << c.name;
        EXPECT_EQ(e.length, c.kept ? c.length : 0u) << c.name;
        EXPECT_EQ(e.context, c.kept ? &ctx : nullptr) << c.name;
        // The bytes are compared only when a copy was kept, since memcmp on a null data pointer is
        // undefined.
        if (c.kept) {
            EXPECT_EQ(std::memcmp(e.data, big.data(), c.length), 0);
        }
    }
    // Alarm, analysis and log events: 0xFFFFF bytes at most.
    for (const Case& c : {Case{"0xFFFFF", 0xFFFFF, false, true}, Case{"0x100000", 0x100000, false, false},
                          Case{"null", 8, true, false}}) {
        // The same data and length go to all three event kinds, so the limit and the emptying on
        // refusal are checked for each of them.
        const void* data = c.null_data ? nullptr : big.data();
        QAlaramEvent alarm(QWJ_EVENT_ALARM, 567, data, c.length, &ctx);
        QInAnalysisEvent analysis(QWJ_EVENT_ANALYSIS, 568, data, c.length, &ctx);
        QQueryLogEvent log(QWJ_EVENT_QUERY_LOG, data, c.length, &ctx);
        // alarm_type is cleared together with the data when the payload is refused. 567 and 568
        // survive only in the kept case.
        EXPECT_EQ(alarm.alarm_type, c.kept ? 567 : 0) << c.name;
        EXPECT_EQ(analysis.alarm_type, c.kept ? 568 : 0) << c.name;
        EXPECT_EQ(alarm.length, c.kept ? c.length : 0u) << c.name;
        EXPECT_EQ(log.length, c.kept ? c.length : 0u) << c.name;
        EXPECT_EQ(log.context, c.kept ? &ctx : nullptr) << c.name;
        EXPECT_EQ(analysis.data != nullptr, c.kept) << c.name;
        // The event kind is checked in every case, kept or not. type() is set whatever happens to
        // the payload.
        EXPECT_EQ(static_cast<int>(analysis.type()), QWJ_EVENT_ANALYSIS);
    }
}

TEST(AdapterEvents, FixedFields)
{
    // The address given is 40 characters long and 31 come back. The field holds at most 31
    // characters and a terminator, and the rest is cut off.
    QIDLoginEvent id(QWJ_EVENT_ID_LOGIN, "0123456789012345678901234567890123456789", 9000, 80);
    EXPECT_EQ(std::string(id.address), "0123456789012345678901234567890");
    EXPECT_EQ(id.media_port, 9000);
    EXPECT_EQ(id.http_port, 80);
    // A null address leaves the field an empty string.
    QIDLoginEvent none(QWJ_EVENT_ID_LOGIN, nullptr, 0, 0);
    EXPECT_EQ(none.address[0], '\0');

    // A 402 takes its values from the progress item (16 bytes long, as its
    // first u32 says).
    unsigned char item[16] = {16};
    // memcpy puts 123456 into bytes 4 to 7 in the host's byte order, with no unaligned int store.
    // Bytes 10 to 15 stay zero from the initializer.
    const int second = 123456;
    std::memcpy(item + 4, &second, 4);
    item[8] = 0xFE;  // -2
    item[9] = 77;
    int ctx = 0;
    // For status 402 with an item, the event reads byte 8 as a signed status (0xFE gives -2), byte
    // 9 as value and bytes 4 to 7 as second_value. The last argument goes straight into extra.
    QFileEvent upgrade(QWJ_EVENT_UPGRADE, 402, item, &ctx, 5);
    EXPECT_EQ(upgrade.status, -2);
    EXPECT_EQ(upgrade.value, 77);
    EXPECT_EQ(upgrade.second_value, 123456);
    EXPECT_EQ(upgrade.extra, 5);
    // For 291 the pointer argument is not read as an item. Its numeric value 42 becomes value,
    // status keeps 291 and second_value keeps its default of -1.
    QFileEvent download(QWJ_EVENT_DOWNLOAD, 291, reinterpret_cast<void*>(42), &ctx, 0);
    EXPECT_EQ(download.status, 291);
    EXPECT_EQ(download.value, 42);
    EXPECT_EQ(download.second_value, -1);
    QFileEvent empty(QWJ_EVENT_UPGRADE, 402, nullptr, &ctx, 0);  // no item: nothing read
    // With no item, status falls back to the code passed in.
    EXPECT_EQ(empty.status, 402);
    EXPECT_EQ(empty.second_value, -1);
    // An item of 9 bytes has no byte 9: nothing past its end is read (the
    // item is an allocation of exactly its size).
    std::unique_ptr<unsigned char[]> nine(new unsigned char[9]{9, 0, 0, 0, 3, 0, 0, 0, 1});
    // The size word says 9, so the field in byte 9 lies outside the item. The event then reads
    // neither byte: status stays 402 and does not become the 1 held in byte 8, and second_value
    // stays -1 even though bytes 4 to 7 hold 3.
    QFileEvent cut(QWJ_EVENT_UPGRADE, 402, nine.get(), &ctx, 0);
    EXPECT_EQ(cut.status, 402);
    EXPECT_EQ(cut.second_value, -1);

    // Given no pixels, the event allocates its own 8 by 4 picture in RGB32.
    QRGBImageEvent made(QWJ_EVENT_IMAGE, 8, 4, nullptr);
    EXPECT_EQ(made.picture.size(), QSize(8, 4));
    EXPECT_EQ(made.picture.format(), QImage::Format_RGB32);
    uchar rgb[6 * 2 * 3] = {0};
    rgb[0] = 200;
    // Given a pixel buffer, the picture wraps rgb in place: 6 by 2 pixels of three bytes each. The
    // fourth argument is kept as buffer. The red value of 200 at (0, 0) shows rgb[0] is taken as
    // the first pixel's red.
    QRGBImageEvent wrapped(QWJ_EVENT_IMAGE, 6, 2, &ctx, rgb);
    EXPECT_EQ(wrapped.buffer, &ctx);
    EXPECT_EQ(wrapped.picture.constBits(), rgb);  // not copied
    EXPECT_EQ(qRed(wrapped.picture.pixel(0, 0)), 200);
}

// StrechImage doubles the height only for a picture exactly 704 wide and 288 high, so 704x288
// becomes 704x576. A picture 700 wide, or one 300 high, comes back at its own size.
TEST(AdapterEvents, WidePicturesAreStretchedTo576Rows)
{
    EXPECT_EQ(StrechImage(QImage(704, 288, QImage::Format_RGB32)).size(), QSize(704, 576));
    EXPECT_EQ(StrechImage(QImage(700, 288, QImage::Format_RGB32)).size(), QSize(700, 288));
    EXPECT_EQ(StrechImage(QImage(704, 300, QImage::Format_RGB32)).size(), QSize(704, 300));
}

// playbackInfo turns a play message into a QWJ_EVENT_PLAY event for record.receiver, and the log
// fills only after the event loop is pumped. Six calls are made and two events arrive, 11 and 21,
// both with the record's context. Message 1, any message on a record with a null context, and a
// null record give none.
TEST(AdapterEvents, PlayMessagesBecomeEvent1005)
{
    EventLog log;
    int ctx = 0;
    _WJ_PREVIEW_ record = {};
    record.receiver = &log;
    record.context = &ctx;
    playbackInfo(11, &record);
    playbackInfo(1, &record);  // flow control, never an event
    playbackInfo(21, &record);
    _WJ_PREVIEW_ no_context = record;
    no_context.context = nullptr;
    playbackInfo(11, &no_context);
    playbackInfo(1, &no_context);
    playbackInfo(11, nullptr);
    Pump(20);
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[0].type, QWJ_EVENT_PLAY);
    EXPECT_EQ(log.events[0].status, 11);
    EXPECT_EQ(log.events[0].context, &ctx);
    EXPECT_EQ(log.events[1].status, 21);
}

// ViewAreaMargins turns a rectangle in view coordinates into margins in picture pixels, in the
// order left, right, top, bottom. In the last case: 10/200*320 = 16, (200-110)/200*320 = 144,
// 10/100*240 = 24, (100-60)/100*240 = 96. The margins are worked out as fractions and then
// truncated, so in the second case (352-263)/352*704 comes out just under 178 in floating point
// and gives 177.
TEST(AdapterEvents, ZoomMargins)
{
    struct Case {
        tagMYRECT rect;
        int view_w, view_h, pic_w, pic_h;
        int want[4];
    };
    const Case cases[] = {
        {{100, 75, 300, 225}, 400, 300, 800, 600, {200, 200, 150, 150}},
        {{0, 0, 263, 288}, 352, 288, 704, 576, {0, 177, 0, 0}},  // just below 178: truncated
        {{0, 0, 400, 300}, 400, 300, 1920, 1080, {0, 0, 0, 0}},
        {{10, 10, 110, 60}, 200, 100, 320, 240, {16, 144, 24, 96}},
    };
    for (const Case& c : cases) {
        int m[4];
        QWJWin::ViewAreaMargins(c.rect, c.view_w, c.view_h, c.pic_w, c.pic_h, m);
        EXPECT_EQ(std::vector<int>(m, m + 4), std::vector<int>(c.want, c.want + 4));
    }
}

#if defined(__GNUC__)
// The slot of a virtual operation in its class's table of operations, read
// from a pointer to it as the Itanium C++ ABI (GCC and clang) lays one out:
// {table offset + 1, this adjustment}, or on ARM {table offset, 2 x
// adjustment + 1}. -1 for an operation that is not virtual.
template <typename Member>
long Slot(Member member)
{
    // The layout read below needs a member pointer of two words. The assertion stops the build
    // where it has another size.
    static_assert(sizeof(Member) == 2 * sizeof(std::ptrdiff_t), "a pointer to a member operation is two words");
    std::ptrdiff_t words[2];
    // memcpy reads the member pointer's bytes without breaking the aliasing rules.
    std::memcpy(words, &member, sizeof(words));
#if defined(__arm__) || defined(__aarch64__)
    // On ARM the virtual flag is the low bit of the adjustment word, and the first word is the
    // table offset itself. On a 64-bit target an offset of 40 gives slot 40/8 = 5.
    if ((words[1] & 1) == 0)
        return -1;
    return static_cast<long>(words[0] / static_cast<std::ptrdiff_t>(sizeof(void*)));
#else
    // Elsewhere a virtual member's first word is its table offset plus one, so an odd word marks
    // it virtual. An offset of 16 on a 64-bit target is stored as 17, and (17-1)/8 gives slot 2.
    if ((words[0] & 1) == 0)
        return -1;
    return static_cast<long>((words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
#endif
}

// The class's virtual operations must sit in the slots listed, one after another from 2. Moving,
// inserting or removing one shifts every later slot and fails here by name.
TEST(AdapterInterface, OperationsKeepTheirSlots)
{
// The macro pairs each operation's name with its slot, so a failure message names the operation.
#define QWJ_SLOT(name) {#name, Slot(&QWJosAdapter::name)}
    // The two destructors take slots 0 and 1; then the operations in order.
    const std::pair<const char*, long> operations[] = {
        QWJ_SLOT(ConnectionStart),      QWJ_SLOT(ConnectionStartEx),   QWJ_SLOT(ConnectionStop),
        QWJ_SLOT(GetDevInfo),           QWJ_SLOT(StartPreview),        QWJ_SLOT(StopPreview),
        QWJ_SLOT(PTZControl),           QWJ_SLOT(QueryParam),          QWJ_SLOT(QueryParamEx),
        QWJ_SLOT(QueryDefaultParam),    QWJ_SLOT(QueryDefaultParamEx), QWJ_SLOT(QueryTemporaryParam),
        QWJ_SLOT(SetParam),             QWJ_SLOT(SetParamEx),          QWJ_SLOT(RemoteTest),
        QWJ_SLOT(RemoteTestStop),       QWJ_SLOT(GetRemoteTestNotify), QWJ_SLOT(StartRemoteUpgrade),
        QWJ_SLOT(StopRemoteUpgrade),    QWJ_SLOT(StartDownloadRecord), QWJ_SLOT(StartDownloadRecordEx),
        QWJ_SLOT(StopDownloadRecord),   QWJ_SLOT(AlarmSubscribe),      QWJ_SLOT(NetCapture),
        QWJ_SLOT(LocalCapture),         QWJ_SLOT(Startlocalrecord),    QWJ_SLOT(StartlocalrecordEx),
        QWJ_SLOT(Stoplocalrecord),      QWJ_SLOT(SwitchRecordFile),    QWJ_SLOT(QueryRecord),
        QWJ_SLOT(StartRecordPlay),      QWJ_SLOT(StopRecordPlay),      QWJ_SLOT(CreateSysRecordPlay),
        QWJ_SLOT(StartSysRecordPlay),   QWJ_SLOT(StopSysRecordPlay),   QWJ_SLOT(DestroySysRecordPlay),
        QWJ_SLOT(ReposRecordData),      QWJ_SLOT(ReqRecordPlayCtrol),  QWJ_SLOT(GetCurPlayedTime),
        QWJ_SLOT(SetPlayMode),          QWJ_SLOT(GetPlayMode),         QWJ_SLOT(PlayRePaint),
        QWJ_SLOT(PlayNSynchroRePaint),  QWJ_SLOT(PlayRegisterDrawFun), QWJ_SLOT(StartDualtalk),
        QWJ_SLOT(StopDualtalk),         QWJ_SLOT(PlayOpenSound),       QWJ_SLOT(PlayCloseSound),
        QWJ_SLOT(SetPlayVolume),        QWJ_SLOT(GetPlayVolume),       QWJ_SLOT(PlaySetMute),
        QWJ_SLOT(PlayGetMute),          QWJ_SLOT(SetMicPlayVolume),    QWJ_SLOT(GetMicPlayVolume),
        QWJ_SLOT(SetMicMute),           QWJ_SLOT(GetMicMute),          QWJ_SLOT(StartLocalPlayHandle),
        QWJ_SLOT(StartLocalFileListPlay), QWJ_SLOT(GetPlayTimeRange),  QWJ_SLOT(SetPlayTimePos),
        QWJ_SLOT(SetPlayTimePosEx),     QWJ_SLOT(StopLocalPlayHandle), QWJ_SLOT(SetViewArea),
        QWJ_SLOT(GetImageInfo),         QWJ_SLOT(GetPosImageData),     QWJ_SLOT(VideoDisplayscale),
        QWJ_SLOT(SetOsdString),         QWJ_SLOT(RemoveOsdstring),     QWJ_SLOT(SimpleCmd),
        QWJ_SLOT(QueryLog),             QWJ_SLOT(GetFileInfo),         QWJ_SLOT(changeRenderProportion),
    };
    // Operations added since go after the last.
    const std::pair<const char*, long> added[] = {
        QWJ_SLOT(GetFileInfoOfPath),      QWJ_SLOT(StartLocalPlayHandleOfPath), QWJ_SLOT(LocalCaptureOfPath),
        QWJ_SLOT(StartlocalrecordOfPath), QWJ_SLOT(StartlocalrecordExOfPaths), QWJ_SLOT(SwitchRecordFileOfPath),
        QWJ_SLOT(LocalRecordRunning),     QWJ_SLOT(GetPlayedState),
    };
#undef QWJ_SLOT
    // The 72 operations fill slots 2 to 73. That is why each added operation is only required to
    // lie above 73, in any order among themselves.
    ASSERT_EQ(std::size(operations), 72u);
    long slot = 2;
    for (const auto& operation : operations)
        EXPECT_EQ(operation.second, slot++) << operation.first;
    for (const auto& operation : added)
        EXPECT_GT(operation.second, 73) << operation.first;
}
#endif

// Every call here is refused before any play or network library is started: by a bad channel, a
// null request or display, a null handle, or a handle whose adapter has no port. g_WJInited reads
// 1 at the start and at the end. The play tests show it turns 0 once a play starts and 1 again on
// release.
TEST(AdapterGuards, FailWithoutStartingAnyLibrary)
{
    QWJLocalRecordPlayParam request = {};
    std::strcpy(request.path, "/nonexistent/file.wf");
    PlayPreviewParam display = {};
    QWJLocalRecordPlayFileListParam list = {};
    // Init returns 0 and leaves g_WJInited at 1.
    EXPECT_EQ(QWJAdapterInit(), 0);
    // Channels 1 and -1 are refused, as are a null display and a null request. Each gives a null
    // handle.
    EXPECT_EQ(QWJAdapterStartLocalPlayHandle(1, &display, &request), nullptr);
    EXPECT_EQ(QWJAdapterStartLocalPlayHandle(-1, &display, &request), nullptr);
    EXPECT_EQ(QWJAdapterStartLocalPlayHandle(0, nullptr, &request), nullptr);
    EXPECT_EQ(QWJAdapterStartLocalPlayHandle(0, &display, nullptr), nullptr);
    const char* elsewhere = "/nonexistent/elsewhere.wf";
    EXPECT_EQ(QWJAdapterStartLocalPlayHandleOfPath(1, &display, &request, elsewhere), nullptr);
    EXPECT_EQ(QWJAdapterStartLocalPlayHandleOfPath(0, nullptr, &request, elsewhere), nullptr);
    EXPECT_EQ(QWJAdapterStartLocalPlayHandleOfPath(0, &display, nullptr, elsewhere), nullptr);
    EXPECT_EQ(QWJAdapterStartLocalFileListPlay(1, &display, &list), nullptr);
    EXPECT_EQ(QWJAdapterStartLocalFileListPlay(0, &display, nullptr), nullptr);
    EXPECT_EQ(g_WJInited, 1);

    // No handle at all, and a handle without a port.
    QWJwinFactory handle;
    // The factory gets an adapter but no play is started on it, so this handle has an adapter and
    // no port.
    handle.m_adapter = handle.CreateAdaptetLib();
    // The outputs start at known values, so the checks after the loop can show the refused calls
    // wrote nothing back.
    unsigned long long b = 7, e = 8;
    int w = 3, h = 4, bits = 5;
    // The rectangle 0, 0, -1, -1 is the form the zoom test uses for the whole picture.
    tagMYRECT r = {0, 0, -1, -1};
    __osd_info_t osd = {};
    QWJNetDevCaptureParam capture = {};
    WJLocalRecordParam record = {};
    WJLocalRecordParamEx record_ex = {};
    WJPlayGetFileInfoParam info = {};
    struct Case {
        const char* name;
        long long got;
        long long want;
    };
    // The table runs twice: first with a null handle on port 1, then with the portless handle on
    // port 0.
    for (void* hd : {static_cast<void*>(nullptr), static_cast<void*>(&handle)}) {
        const unsigned long port = hd ? 0 : 1;
        const bool no_port = hd != nullptr;
        // Refusals return 1 for most calls. Getters return 0, and GetPlayMode returns -1. Where
        // the call leaves the port to the play library, the portless handle gets that library's
        // -1, while a null handle is stopped earlier with 1. Capture type 2 and type 0, or a null
        // request, give 1 in both rounds.
        const Case cases[] = {
            {"GetPlayTimeRange", QWJAdapterGetPlayTimeRange(hd, port, b, e), 1},
            {"GetCurPlayedTime", static_cast<long long>(QWJAdapterGetCurPlayedTime(hd, port, 256, 0)), 0},
            {"SetPlayTimePos", QWJAdapterSetPlayTimePos(hd, port, 5), 1},
            {"SetPlayTimePosEx", QWJAdapterSetPlayTimePosEx(hd, port, 5), 1},
            {"SetPlayMode", QWJAdapterSetPlayMode(hd, port, 3, 0, 0, 0), 1},
            {"GetPlayMode", QWJAdapterGetPlayMode(hd, port, 0, 0), -1},
            {"PlayRePaint", QWJAdapterPlayRePaint(hd, port), 0},
            {"PlayNSynchroRePaint", QWJAdapterPlayNSynchroRePaint(hd, port), 0},
            {"PlayRegisterDrawFun", QWJAdapterPlayRegisterDrawFun(hd, port, nullptr, nullptr, nullptr), 1},
            {"PlayOpenSound", QWJAdapterPlayOpenSound(hd, port, 0, 0), 1},
            {"PlayCloseSound", QWJAdapterPlayCloseSound(hd, port, 0, 0), 1},
            {"SetPlayVolume", QWJAdapterSetPlayVolume(hd, port, 50, 0, 0), 1},
            {"GetPlayVolume", QWJAdapterGetPlayVolume(hd, port, 0, 0), 0},
            {"PlaySetMute", QWJAdapterPlaySetMute(hd, port, 1, 0, 0), 1},
            {"PlayGetMute", QWJAdapterPlayGetMute(hd, port, 0, 0), 0},
            {"SetMicPlayVolume", QWJAdapterSetMicPlayVolume(hd, 5), 1},  // nothing to set
            {"GetMicPlayVolume", QWJAdapterGetMicPlayVolume(hd), 0},
            {"SetMicMute", QWJAdapterSetMicMute(hd, 1), 1},
            {"GetMicMute", QWJAdapterGetMicMute(hd), 0},
            {"SetViewArea", QWJAdapterSetViewArea(hd, port, r, 0, 0, 0), 1},
            {"GetImageInfo", QWJAdapterGetImageInfo(hd, port, w, h, bits, 0), 1},
            {"GetPosImageData", QWJAdapterGetPosImageData(hd, port, 0, nullptr, nullptr, 0), 1},
            {"VideoDisplayscale", QWJAdapterVideoDisplayscale(hd, port, 2), 1},
            {"SetOsdString", QWJAdapterSetOsdString(hd, port, 0, osd), 1},
            {"RemoveOsdstring", QWJAdapterRemoveOsdstring(hd, port, 0), 1},
            // These two leave the port to the play library, which refuses a null one.
            {"Capture", QWJAdapterCapture(hd, &capture, 1, port), no_port ? -1 : 1},
            {"StartlocalrecordEx", QWJAdapterStartlocalrecordEx(hd, port, &record_ex), no_port ? -1 : 1},
            {"Capture type 2", QWJAdapterCapture(hd, &capture, 2, port), 1},
            {"Capture without request", QWJAdapterCapture(hd, nullptr, 1, port), 1},
            {"Startlocalrecord", QWJAdapterStartlocalrecord(hd, port, &record), 1},
            {"Startlocalrecord without request", QWJAdapterStartlocalrecord(hd, 1, nullptr), 1},
            {"Stoplocalrecord", QWJAdapterStoplocalrecord(hd, port, b, e, 0, 0), 1},
            {"SwitchRecordFile", QWJAdapterSwitchRecordFile(hd, port, &record), 1},
            {"CreatePicbylocalFile", QWJAdapterCreatePicbylocalFile(nullptr), 1},
            // The same beside the requests.
            {"CaptureOfPath", QWJAdapterCaptureOfPath(hd, &capture, 1, port, elsewhere), no_port ? -1 : 1},
            {"CaptureOfPath type 0", QWJAdapterCaptureOfPath(hd, &capture, 0, port, elsewhere), 1},
            {"CaptureOfPath without request", QWJAdapterCaptureOfPath(hd, nullptr, 1, port, elsewhere), 1},
            {"StartlocalrecordOfPath", QWJAdapterStartlocalrecordOfPath(hd, port, &record, elsewhere), 1},
            {"StartlocalrecordExOfPaths",
             QWJAdapterStartlocalrecordExOfPaths(hd, port, &record_ex, elsewhere, nullptr), no_port ? -1 : 1},
            {"StartlocalrecordExOfPaths without request",
             QWJAdapterStartlocalrecordExOfPaths(hd, port, nullptr, elsewhere, elsewhere), 1},
            {"SwitchRecordFileOfPath", QWJAdapterSwitchRecordFileOfPath(hd, port, &record, elsewhere), 1},
            {"CreatePicbylocalFileOfPaths", QWJAdapterCreatePicbylocalFileOfPaths(nullptr, elsewhere, elsewhere), 1},
            {"Play264ToAviStart", QWJAdapterPlay264ToAviStart(1, nullptr, nullptr, nullptr, nullptr), 1},
            {"Play264ToAviStop", QWJAdapterPlay264ToAviStop(1), 1},
            {"ShowWaterMark", QWJAdapterShowWaterMark(1), 1},
        };
        // Each result is reported with the operation's name and the round, so a failing case names
        // both.
        for (const Case& c : cases)
            EXPECT_EQ(c.got, c.want) << c.name << (hd ? " (no port)" : " (no handle)");
    }
    // These calls return nothing. They only have to come back on a null handle without touching
    // their outputs.
    QWJAdapterChangeRenderProportion(nullptr, 1, 2);
    QWJAdapterGetFileInfo(nullptr, &info);
    QWJAdapterGetFileInfoOfPath(nullptr, elsewhere, &info);
    QWJAdapterStopLocalPlayHandle(nullptr);
    QWJAdapterUseWaterMarkDecorder(1);
    EXPECT_EQ(b, 7u);  // outputs untouched
    EXPECT_EQ(w, 3);
    EXPECT_EQ(bits, 5);
    // Release with nothing started leaves g_WJInited at 1.
    QWJAdapterRelease();  // nothing started: nothing to release
    EXPECT_EQ(g_WJInited, 1);
}

}  // namespace

// The application object exists before the tests run, so events posted by playbackInfo are
// delivered when the tests pump the loop.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
