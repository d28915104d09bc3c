// The record download over the private protocol against the fake binary
// device: request bodies, a list broken in its second file and resumed,
// refusals, a merged span, pictures and names without a dot (a connection
// broken at every attempt and the stops are in test_download_record.cpp,
// one table for every download export). Every written file is read back
// through the record-file readers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>

#include "FakeBinaryDevice.h"
#include "NetStartedTest.h"
#include "ServiceTestUtil.h"
#include "WJNet.h"
#include "WJTiming.h"
#include "sl_task.h"

using namespace wjsvc_test;
using wjfake::BinaryMessage;
using wjfake::FakeBinaryConfig;
using wjfake::FakeBinaryDevice;

namespace {

// 2026-12-13 23:59:58 UTC in microseconds: a resume crosses midnight.
constexpr uint64_t kBase = 1797206398ull * 1000000ull;

// Collects every status in arrival order, so a test can wait for one code and then compare the
// whole sequence. The two static members adapt the Ex and plain callback shapes to the same
// recorder, and the plain one stores index 0.
struct DownloadSink {
    Recorder statuses;
    static void ex(unsigned code, unsigned value, unsigned index, void* self)
    {
        static_cast<DownloadSink*>(self)->statuses.add(code, value, index);
    }
    static void plain(unsigned code, unsigned value, void* self)
    {
        static_cast<DownloadSink*>(self)->statuses.add(code, value, 0);
    }
};

// Builds one record entry in the layout the request carries. struct_size 28 matches the 28 bytes
// per entry that the expected request bodies copy. Callers pass as size either the byte sum of the
// frames the fake sends, or 0.
RecordDetailRsp entry(uint64_t begin_us, uint64_t end_us, uint32_t size)
{
    RecordDetailRsp r{};
    r.struct_size = 28;
    r.begin = date_of(begin_us);
    r.end = date_of(end_us);
    r.record_type = 1;
    r.size = size;
    return r;
}

// Copies the raw bytes of an object, so a record struct can be compared byte for byte with part of
// a request body.
Bytes bytes_of(const void* p, std::size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return Bytes(b, b + n);
}

// snprintf cuts a path longer than the name field and always terminates it, so an overlong test
// path is shortened rather than overrunning.
DownloadFileInfo file_info(const std::string& path)
{
    DownloadFileInfo f{};
    std::snprintf(f.name, sizeof(f.name), "%s", path.c_str());
    return f;
}

// Sums frame lengths; the resume test declares this sum as the size of each record entry.
uint64_t total(const std::vector<Bytes>& frames)
{
    uint64_t n = 0;
    for (const Bytes& f : frames)
        n += f.size();
    return n;
}

class DevDownload : public NetStartedTest {};

}  // namespace

TEST_F(DevDownload, AListBrokenInItsSecondFileIsResumedAndReadsBack)
{
    // A short retry delay makes the reconnect after close_connection come quickly.
    wj_timing().service_retry_ms = 10;
    wj_timing().download_progress_ms = 0;
    // The last argument grows with the frame number (3010 for frame 1, 3090 for frame 9), so no
    // two frames have the same length.
    const auto f = [](char type, uint32_t n, uint64_t at) { return wjfake::make_frame(type, n, at, 3000 + n * 10); };
    const std::vector<Bytes> a = {f('I', 1, kBase - 3000000), f('P', 2, kBase - 2960000)};
    // The second file breaks after its second key frame at midnight.
    const std::vector<Bytes> b = {f('I', 3, kBase - 1000000), f('P', 4, kBase - 960000), f('I', 5, kBase + 2000000),
                                  f('P', 6, kBase + 2040000), f('P', 7, kBase + 2080000)};
    const std::vector<Bytes> c = {f('I', 8, kBase + 5000000), f('P', 9, kBase + 5040000)};
    std::atomic<int> connection{0};
    FakeBinaryConfig cfg;
    cfg.after_reply = [&](const BinaryMessage& m, FakeBinaryDevice& d) {
        // Only main-131 requests get frames. The first one streams a, ends it with control packet
        // 3, sends four frames of b and drops the connection. The second one resends b from index
        // 2, then c.
        if (m.main != 131)
            return;
        auto send = [&](const Bytes& fr) { d.send_packets(fr, get32(&fr[8])); };
        // This counts main-131 requests, one increment each, not raw connections.
        if (++connection == 1) {
            for (const Bytes& fr : a)
                send(fr);
            d.send_control_packet(3);
            for (std::size_t i = 0; i < 4; ++i)
                send(b[i]);
            // Closing after b[3] forces a reconnect. b[2] and b[3] were already written and are
            // sent again, yet paths[1] must read back as b with no duplicates.
            d.close_connection();
        } else {
            // From one second before the last key frame: the key frame and
            // the frame already written come again.
            for (std::size_t i = 2; i < b.size(); ++i)
                send(b[i]);
            d.send_control_packet(3);
            for (const Bytes& fr : c)
                send(fr);
            d.send_control_packet(3);
        }
    };
    FakeBinaryDevice fake(cfg);
    auto dev = logged_in_device(fake.port());
    // Entry b spans kBase-1s to kBase+3s, the same span as its frames crossing midnight. Entry c
    // starts 5 s after kBase.
    const std::vector<RecordDetailRsp> entries = {entry(kBase - 3000000, kBase - 2000000, uint32_t(total(a))),
                                                  entry(kBase - 1000000, kBase + 3000000, uint32_t(total(b))),
                                                  entry(kBase + 5000000, kBase + 6000000, uint32_t(total(c)))};
    // The middle name holds two dots; it must still read back like the others.
    const std::vector<std::string> paths = {m_dir.file("a.wf"), m_dir.file("b.avi.wf"), m_dir.file("c.wf")};
    std::vector<DownloadFileInfo> files;
    for (const auto& p : paths)
        files.push_back(file_info(p));
    DownloadSink sink;
    WJNetDownloadRecordParamEx p{};
    p.channel = 4;
    p.records = entries.data();
    p.files = files.data();
    p.count = 3;
    p.stream_type = 1;
    p.callback = &DownloadSink::ex;
    p.user = &sink;
    void* d = WJNetStartDownloadRecordEx(dev.get(), &p);
    ASSERT_NE(d, nullptr);
    // Waits for the final status 290; the stop after it must still clear the handle to null.
    ASSERT_TRUE(sink.statuses.wait_code(290));
    WJNetStopDownloadRecord(&d);
    EXPECT_EQ(d, nullptr);

    const auto msgs = fake.messages();
    ASSERT_EQ(msgs.size(), 2u);
    // First request: the long head and all three entries.
    Bytes want(24, 0);
    put32(&want[0], 24);
    put32(&want[4], kSessionId);
    put32(&want[8], 4);
    want[12] = 1;
    want.insert(want.end(), reinterpret_cast<const uint8_t*>(entries.data()),
                reinterpret_cast<const uint8_t*>(entries.data()) + 3 * 28);
    EXPECT_EQ(msgs[0].body, want);
    EXPECT_EQ(msgs[0].second, 0);
    // The resume: the last two entries, the second from 23:59:59 of the day before.
    RecordDetailRsp resumed = entries[1];
    // kBase is 23:59:58, so kBase+1s gives hour 23 and second 59. That is one second before key
    // frame 5 at kBase+2s.
    resumed.begin = date_of(kBase + 1000000);
    EXPECT_EQ(resumed.begin.hour, 23);
    EXPECT_EQ(resumed.begin.second, 59);
    // The resume reuses the first request's 24-byte head; only the entries differ.
    Bytes want2(want.begin(), want.begin() + 24);
    const Bytes r2 = bytes_of(&resumed, 28), r3 = bytes_of(&entries[2], 28);
    want2.insert(want2.end(), r2.begin(), r2.end());
    want2.insert(want2.end(), r3.begin(), r3.end());
    EXPECT_EQ(msgs[1].body, want2);
    EXPECT_EQ(msgs[1].second, 1) << "a resumed request says so";

    EXPECT_EQ(read_back(paths[0]), a);
    EXPECT_EQ(read_back(paths[1]), b) << "the resumed file holds every frame once";
    EXPECT_EQ(read_back(paths[2]), c);
    std::vector<unsigned> ends;
    unsigned last_percent = 0;
    // Statuses with code 295 must be non-zero and must change each time within one file. Any other
    // code resets that tracking and is collected as an end.
    for (const auto& i : sink.statuses.items()) {
        if (i.code == 295) {
            EXPECT_NE(i.value, 0u);
            EXPECT_NE(i.value, last_percent);
            last_percent = i.value;
        } else {
            ends.push_back(i.code);
            last_percent = 0;
        }
    }
    // One 291 per file, then a single 290 last.
    EXPECT_EQ(ends, (std::vector<unsigned>{291, 291, 291, 290}));
    EXPECT_EQ(fake.errors(), 0);
}

TEST_F(DevDownload, RefusalsEndTheDownloadWithTheirCode)
{
    // Each row pairs a device reply status with the code the download must report before 290; two
    // statuses map to 310.
    const struct {
        uint16_t status;
        unsigned code;
    } rows[] = {{50, 310}, {407, 310}, {68, 308}, {322, 306}, {325, 307}, {360, 311}};
    for (const auto& r : rows) {
        FakeBinaryConfig cfg;
        cfg.reply_status = r.status;
        FakeBinaryDevice fake(cfg);
        auto dev = logged_in_device(fake.port());
        const RecordDetailRsp e = entry(kBase, kBase + 1000000, 100);
        const DownloadFileInfo file = file_info(m_dir.file("refused.wf"));
        DownloadSink sink;
        // The plain form takes one entry and one file, in the order channel, records, files,
        // callback, user.
        const WJNetDownloadRecordParam p{0, &e, &file, &DownloadSink::plain, &sink};
        void* d = WJNetStartDownloadRecord(dev.get(), &p);
        ASSERT_TRUE(sink.statuses.wait_code(290));
        WJNetStopDownloadRecord(&d);
        EXPECT_EQ(sink.statuses.codes(), (std::vector<unsigned>{r.code, 290})) << r.status;
        EXPECT_EQ(fake.messages().size(), 1u);
        // A refused download leaves no file on disk.
        EXPECT_FALSE(wjnet_test::file_exists(m_dir.file("refused.wf")));
        // The short request head.
        Bytes want(12, 0);
        put32(&want[0], 12);
        put32(&want[4], kSessionId);
        const Bytes eb = bytes_of(&e, 28);
        want.insert(want.end(), eb.begin(), eb.end());
        EXPECT_EQ(fake.messages()[0].body, want);
    }
}

TEST_F(DevDownload, AMergedSpanIsOneFile)
{
    const std::vector<Bytes> frames = {wjfake::make_frame('I', 1, kBase, 500), wjfake::make_frame('P', 2, kBase + 40000, 500)};
    FakeBinaryConfig cfg;
    // Frames are sent after every reply, whatever its main code, because only one request is
    // expected here.
    cfg.after_reply = [&](const BinaryMessage&, FakeBinaryDevice& d) {
        for (const Bytes& fr : frames)
            d.send_packets(fr, get32(&fr[8]));
        d.send_control_packet(3);
    };
    FakeBinaryDevice fake(cfg);
    auto dev = logged_in_device(fake.port());
    // Two entries 1 s apart, both of size 0; merged, they become one span from the first begin to
    // the second end.
    const std::vector<RecordDetailRsp> entries = {entry(kBase, kBase + 1000000, 0), entry(kBase + 2000000, kBase + 9000000, 0)};
    const std::vector<DownloadFileInfo> files = {file_info(m_dir.file("m.wf")), file_info(m_dir.file("m2.wf"))};
    DownloadSink sink;
    WJNetDownloadRecordParamEx p{};
    p.records = entries.data();
    p.files = files.data();
    p.count = 2;
    p.merge = 1;
    p.callback = &DownloadSink::ex;
    p.user = &sink;
    void* d = WJNetStartDownloadRecordEx(dev.get(), &p);
    ASSERT_TRUE(sink.statuses.wait_code(290));
    WJNetStopDownloadRecord(&d);
    EXPECT_EQ(sink.statuses.codes(), (std::vector<unsigned>{291, 290}));
    ASSERT_EQ(fake.messages().size(), 1u);
    const BinaryMessage m = fake.messages()[0];
    EXPECT_EQ(m.second, 1);
    // Only struct_size, begin and end are set here; record_type and size stay zero, unlike in the
    // entries.
    RecordDetailRsp merged{};
    merged.struct_size = 28;
    merged.begin = entries[0].begin;
    merged.end = entries[1].end;
    // The body is a 12-byte head plus a single entry, even though the Ex start got two entries.
    ASSERT_EQ(m.body.size(), 12u + 28u);
    EXPECT_EQ(Bytes(m.body.begin() + 12, m.body.end()), bytes_of(&merged, 28));
    EXPECT_EQ(read_back(m_dir.file("m.wf")), frames);
    EXPECT_FALSE(wjnet_test::file_exists(m_dir.file("m2.wf"))) << "no second file for a merged span";
}

TEST_F(DevDownload, PicturesAreWrittenAsTheyComePadded)
{
    // 3001 bytes go out; the file must hold them zero-padded to 3008, the next multiple of 8.
    const Bytes block = wjnet_test::random_bytes(3001, 9);  // three packets, no frame head
    FakeBinaryConfig cfg;
    cfg.after_reply = [&](const BinaryMessage&, FakeBinaryDevice& d) {
        d.send_packets(block, 77);
        d.send_control_packet(3);
    };
    FakeBinaryDevice fake(cfg);
    auto dev = logged_in_device(fake.port());
    const RecordDetailRsp e = entry(kBase, kBase + 1000000, 0);
    const DownloadFileInfo file = file_info(m_dir.file("picture"));
    DownloadSink sink;
    WJNetDownloadRecordParamEx p{};
    p.records = &e;
    p.files = &file;
    p.count = 1;
    p.callback = &DownloadSink::ex;
    p.user = &sink;
    void* d = WJNetStartDownloadPictureEx(dev.get(), &p);
    ASSERT_TRUE(sink.statuses.wait_code(290));
    WJNetStopDownloadPicture(&d);
    // The picture start sends main 406, not the record request.
    EXPECT_EQ(fake.messages()[0].main, 406);
    EXPECT_EQ(sink.statuses.codes(), (std::vector<unsigned>{291, 290}));
    Bytes want = block;
    want.resize(3008, 0);
    const std::string got = wjnet_test::read_file(m_dir.file("picture"));
    EXPECT_EQ(Bytes(got.begin(), got.end()), want);
}

TEST_F(DevDownload, ANameWithoutADotOrAnUnwritableFileReports294)
{
    // One name has no dot and the other lies in a missing folder; both must report 294 and then
    // 290.
    for (const std::string& name : {m_dir.file("nodot"), m_dir.file("no/such/folder/x.wf")}) {
        FakeBinaryConfig cfg;
        // Only one frame is sent and no control packet 3, so no file end (291) is expected.
        cfg.after_reply = [](const BinaryMessage&, FakeBinaryDevice& d) {
            d.send_packets(wjfake::make_frame('I', 1, kBase, 100), 1);
        };
        FakeBinaryDevice fake(cfg);
        auto dev = logged_in_device(fake.port());
        const RecordDetailRsp e = entry(kBase, kBase + 1000000, 0);
        const DownloadFileInfo file = file_info(name);
        DownloadSink sink;
        const WJNetDownloadRecordParam p{0, &e, &file, &DownloadSink::plain, &sink};
        void* d = WJNetStartDownloadRecord(dev.get(), &p);
        ASSERT_TRUE(sink.statuses.wait_code(290));
        WJNetStopDownloadRecord(&d);
        EXPECT_EQ(sink.statuses.codes(), (std::vector<unsigned>{294, 290})) << name;
        // A store failure ends the download after its single request.
        EXPECT_EQ(fake.messages().size(), 1u) << "no retry after a store failure";
    }
}

