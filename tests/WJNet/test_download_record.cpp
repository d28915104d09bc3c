// The download by file and by time over the private protocol against the
// fake binary device: a list broken in its second file, splits at the
// maximum size, end marks by time (in packets and in envelopes), the
// seconds of a date, what comes before the first key frame; for each
// download export (by file, by time and the record download) a connection
// broken at every attempt, an entry without data, and stops. On an HTTP
// login, the inner path: the stream key, then one download stream client
// per entry against the fake media device, entries without data, a disk
// that fills up, the retry budget of a key that cannot be fetched and of
// sessions that end before their data; and a login that moves between the
// two paths within one entry. A recording broken once at each kind of
// place, resumed on each path, frame by frame; and for each download
// export, on each path: recordings with sound broken once or twice at each
// kind of place; recordings whose device clock was set back, broken once,
// twice or three times; a still scene whose clock was set back, sent again
// from the later of two stretches alike; a resend that leaves a gap; a
// recording without pictures; a frame or a stream sent twice, a late frame.
// Every written file is read back through the record-file readers.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>

#include "service/DownloadRecord.h"
#include "FakeBinaryDevice.h"
#include "FileSizeLimit.h"
#include "FrameBuilder.h"
#include "NetStartedTest.h"
#include "Recorder.h"
#include "ResumeTestUtil.h"
#include "ServiceTestUtil.h"
#include "WJNet.h"
#include "WJTiming.h"
#include "sl_task.h"

using namespace wjsvc_test;
using namespace wjresume_test;
using wjfake::BinaryMessage;
using wjfake::FakeBinaryConfig;
using wjfake::FakeBinaryDevice;

namespace {

// 2026-12-13 23:59:58 UTC.
constexpr uint64_t kBase = 1797206398ull * 1000000ull;

NewRecordDetailRsp entry48(uint64_t begin_us, uint64_t end_us, uint32_t size, uint32_t id)
{
    NewRecordDetailRsp r{};
    r.struct_size = 48;
    r.begin = date_of(begin_us);
    r.end = date_of(end_us);
    r.record_type = 2;
    r.size = size;
    r.record_id = id;
    r.disk_event_id = id + 100;
    return r;
}

struct Sink {
    Recorder statuses;
    static void ex(unsigned code, unsigned value, unsigned index, void* self)
    {
        static_cast<Sink*>(self)->statuses.add(code, value, index);
    }
};

std::vector<std::string> files_in(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void send_all(FakeBinaryDevice& d, const std::vector<Bytes>& frames, std::size_t from = 0, std::size_t to = ~0u)
{
    for (std::size_t i = from; i < std::min(to, frames.size()); ++i)
        d.send_packets(frames[i], get32(&frames[i][8]));
}

// A device whose download sessions (command 131) take turns: the first
// runs `broken` and loses its connection, each later one runs `resumed`;
// *sessions counts them.
FakeBinaryConfig broken_once(std::atomic<int>* sessions, std::function<void(FakeBinaryDevice&)> broken,
                             std::function<void(FakeBinaryDevice&)> resumed)
{
    FakeBinaryConfig cfg;
    cfg.after_reply = [sessions, broken, resumed](const BinaryMessage& m, FakeBinaryDevice& d) {
        if (m.main != 131)
            return;
        if (++*sessions == 1) {
            broken(d);
            d.close_connection();
            return;
        }
        resumed(d);
    };
    return cfg;
}

class DownloadByFileOrTime : public NetStartedTest {};

// The JSON statuses of an inner download.
struct JsonSink {
    wjkit::Recorder<std::string> texts;
    static void json(const char* text, void* self) { static_cast<JsonSink*>(self)->texts.emplace(text); }
    std::size_t count(const std::string& status)
    {
        const std::vector<std::string> all = texts.snapshot();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const std::string& t) {
            return t.find("\"" + status + "\"") != std::string::npos;
        }));
    }
};

// Both statuses share the one user pointer of a download.
struct InnerSink {
    Sink codes;
    JsonSink jsons;
    static void ex(unsigned code, unsigned value, unsigned index, void* self)
    {
        static_cast<InnerSink*>(self)->codes.statuses.add(code, value, index);
    }
    static void json(const char* text, void* self) { JsonSink::json(text, &static_cast<InnerSink*>(self)->jsons); }
};

// A download by file of 48-byte entries into names, reported to sink.
WJNetDownloadByFileParam inner_by_file(const std::vector<NewRecordDetailRsp>& entries, const std::vector<char>& names,
                                       InnerSink& sink)
{
    WJNetDownloadByFileParam p =
        by_file(entries.data(), static_cast<int>(entries.size()), names, &InnerSink::ex, &sink);
    p.json_callback = &InnerSink::json;
    return p;
}

}  // namespace

TEST(DownloadRecordRules, DateSecondsAndSplitNames)
{
    const struct {
        int y, mo, d, h, mi, s;
    } rows[] = {{1970, 1, 1, 0, 0, 0}, {2000, 2, 29, 12, 0, 1}, {2024, 12, 31, 23, 59, 59}, {2100, 3, 1, 0, 0, 0},
                {2026, 12, 14, 0, 0, 0}};
    for (const auto& r : rows) {
        DateTime d{};
        d.year = static_cast<unsigned short>(r.y);
        d.month = static_cast<unsigned char>(r.mo);
        d.day = static_cast<unsigned char>(r.d);
        d.hour = static_cast<unsigned char>(r.h);
        d.minute = static_cast<unsigned char>(r.mi);
        d.second = static_cast<unsigned char>(r.s);
        EXPECT_EQ(DownloadRecord::convert_utc_to_microsecond(d), seconds_of(d) / 1000000) << r.y;
    }
    // Rounded to the nearest second.
    EXPECT_EQ(DownloadRecord::split_name("/x/a.b/rec.mp4", kBase + 1500000), "/x/a.b/rec_2026-12-14_00-00-00.mp4");
    EXPECT_EQ(DownloadRecord::split_name("rec.wf", kBase + 1499999), "rec_2026-12-13_23-59-59.wf");
}

// Where an entry's file begins once its gate is armed: its pictures at the
// first key picture ('I' or 'V'); sound before any picture at once (an
// entry without pictures begins at its first frame); sound after a
// picture passed over is passed over with it, until the key picture. An
// open gate lets everything in. Before, everything waited for a key
// picture, sound before it too, so an entry without pictures had nothing.
TEST(DownloadRecordRules, AnEntryBeginsAtItsKeyPictureOrAtSoundBeforeAnyPicture)
{
    const struct {
        const char* name;
        bool armed;
        std::string frames;  // frame types in the order sent
        std::string in;      // 1 for each frame that goes in
    } rows[] = {
        {"from a key picture", true, "IAPAP", "11111"},
        {"from a 'V' key picture", true, "VPAP", "1111"},
        {"pictures before the key picture", true, "PAPAIAP", "0000111"},
        {"sound before any picture", true, "AAIAP", "11111"},
        {"sound alone", true, "AAAAA", "11111"},
        {"sound, a picture passed over, its sound", true, "AAPAIAP", "1100111"},
        {"open", false, "PAPAI", "11111"},
    };
    for (const auto& row : rows) {
        wjdl::entry_gate gate;
        if (row.armed)
            gate.arm();
        std::string in;
        for (const char type : row.frames)
            in += gate.passes(type) ? '1' : '0';
        EXPECT_EQ(in, row.in) << row.name;
    }
}

TEST_F(DownloadByFileOrTime, ThreeFilesBrokenInTheSecondResumeAfterItsLastKeyFrame)
{
    wj_timing().download_progress_ms = 0;
    const auto f = [](char type, uint32_t n, uint64_t at) { return wjfake::make_frame(type, n, at, 2000 + n); };
    const std::vector<Bytes> a = {f('I', 1, kBase - 5000000), f('P', 2, kBase - 4960000)};
    const std::vector<Bytes> b = {f('I', 3, kBase - 2000000), f('P', 4, kBase - 1960000), f('I', 5, kBase + 2000000),
                                  f('P', 6, kBase + 2040000), f('V', 7, kBase + 3000000), f('P', 8, kBase + 3040000)};
    const std::vector<Bytes> c = {f('I', 9, kBase + 6000000), f('P', 10, kBase + 6040000)};
    std::atomic<int> connection{0};
    FakeBinaryDevice fake(broken_once(
        &connection,
        [&](FakeBinaryDevice& d) {
            send_all(d, a);
            d.send_control_packet(3);
            send_all(d, b, 0, 4);
        },
        [&](FakeBinaryDevice& d) {
            // From one second before the key frame: a frame before it, the
            // key frame again and what followed it are skipped up to the
            // last frame written.
            send_all(d, {f('P', 40, kBase + 1500000)});
            send_all(d, b, 2);
            d.send_control_packet(3);
            send_all(d, c);
            d.send_control_packet(3);
        }));
    auto dev = logged_in_device(fake.port());
    const std::vector<NewRecordDetailRsp> entries = {entry48(kBase - 5000000, kBase - 4000000, 4000, 1),
                                                     entry48(kBase - 2000000, kBase + 4000000, 12000, 2),
                                                     entry48(kBase + 6000000, kBase + 7000000, 0, 3)};
    const std::vector<std::string> paths = {m_dir.file("a.wf"), m_dir.file("b.wf"), m_dir.file("c.wf")};
    const std::vector<char> names = names_of(paths);
    Sink sink;
    WJNetDownloadByFileParam p{};
    p.channel = 3;
    p.stream_type = 1;
    p.entry_kind = 2;
    p.entries = entries.data();
    p.names = names.data();
    p.count = 3;
    p.callback = &Sink::ex;
    p.user = &sink;
    p.extra = 0xabcdef01;
    void* d = WJNetStartDownloadByFile(dev.get(), &p);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(sink.statuses.wait_code(290));
    WJNetStopDownloadFile(&d);
    EXPECT_EQ(d, nullptr);

    const auto msgs = fake.messages();
    ASSERT_EQ(msgs.size(), 2u);
    Bytes head(24, 0);
    put32(&head[0], 24);
    put32(&head[4], kSessionId);
    put32(&head[8], 3);
    head[12] = 1;
    head[13] = 1;
    put32(&head[20], 0xabcdef01);
    Bytes want = head;
    const auto* raw = reinterpret_cast<const uint8_t*>(entries.data());
    want.insert(want.end(), raw, raw + 3 * 48);
    EXPECT_EQ(msgs[0].body, want);
    EXPECT_EQ(msgs[0].second, 0);
    NewRecordDetailRsp resumed = entries[1];
    resumed.begin = date_of(kBase + 1000000);  // 23:59:59 of the day before
    Bytes want2 = head;
    want2.insert(want2.end(), reinterpret_cast<const uint8_t*>(&resumed), reinterpret_cast<const uint8_t*>(&resumed) + 48);
    want2.insert(want2.end(), raw + 96, raw + 144);
    EXPECT_EQ(msgs[1].body, want2);

    EXPECT_EQ(read_back(paths[0]), a);
    EXPECT_EQ(read_back(paths[1]), (std::vector<Bytes>{b[0], b[1], b[2], b[3], b[4], b[5]}));
    EXPECT_EQ(read_back(paths[2]), c);
    std::vector<std::pair<unsigned, unsigned>> marks;  // (code, value) of everything but progress above 1
    for (const auto& i : sink.statuses.items())
        if (i.code != 295 || i.value == 1)
            marks.emplace_back(i.code, i.code == 291 ? i.index : i.value);
    const std::vector<std::pair<unsigned, unsigned>> expected = {{295, 1}, {291, 0}, {295, 1}, {291, 1},
                                                                 {295, 1}, {291, 2}, {290, 0}};
    EXPECT_EQ(marks, expected) << "progress 1 at each opened list file";
    EXPECT_EQ(fake.errors(), 0);
}

// What an entry passes over while it waits for its first key frame stays
// out of the file when a resume sends it again, also sound stamped after
// that key frame, and the download goes on after what it wrote. Before,
// such a sound frame was written after the key frame on the resume.
TEST_F(DownloadByFileOrTime, WhatCameBeforeTheFirstKeyFrameStaysOutAfterAResume)
{
    const auto f = [](char type, uint32_t n, int64_t ms) {
        return wjfake::make_frame(type, n, kBase + static_cast<uint64_t>(ms * 1000), type == 'A' ? 160 : 1500);
    };
    const std::vector<Bytes> sent = {f('P', 1, -40), f('A', 2, 20), f('I', 3, 0),  f('A', 4, 60),
                                     f('P', 5, 40),  f('A', 6, 100), f('P', 7, 80)};
    std::atomic<int> connection{0};
    FakeBinaryDevice fake(broken_once(
        &connection, [&](FakeBinaryDevice& d) { send_all(d, sent, 0, 3); },
        [&](FakeBinaryDevice& d) {
            send_all(d, sent);
            d.send_control_packet(3);
        }));
    auto dev = logged_in_device(fake.port());
    const std::vector<NewRecordDetailRsp> entries = {entry48(kBase, kBase + 1000000, 0, 1)};
    const std::string path = m_dir.file("gate.wf");
    const std::vector<char> names = names_of({path});
    Sink sink;
    const WJNetDownloadByFileParam p = by_file(entries.data(), 1, names, &Sink::ex, &sink);
    void* d = WJNetStartDownloadByFile(dev.get(), &p);
    ASSERT_NE(d, nullptr);
    const StopAtExit<&WJNetStopDownloadFile> stop{d};
    ASSERT_TRUE(sink.statuses.wait_code(290));
    WJNetStopDownloadFile(&d);
    EXPECT_EQ(ends_of(sink.statuses), (std::vector<unsigned>{291, 290}));
    EXPECT_EQ(connection.load(), 2);
    EXPECT_EQ(runs_of(read_back(path)), "3-7") << "from the key frame on, each frame once";
    EXPECT_EQ(fake.errors(), 0);
}

TEST_F(DownloadByFileOrTime, AOneMebibyteMaximumSplitsAtKeyFramesIntoTimeStampedNames)
{
    std::vector<Bytes> frames;
    for (uint32_t n = 0; n < 15; ++n)
        frames.push_back(wjfake::make_frame(n % 3 == 0 ? 'I' : 'P', n + 1, kBase + n * 1000000ull + 400000, 200000));
    FakeBinaryConfig cfg;
    cfg.after_reply = [&](const BinaryMessage&, FakeBinaryDevice& d) {
        send_all(d, frames);
        d.send_control_packet(3);
    };
    FakeBinaryDevice fake(cfg);
    auto dev = logged_in_device(fake.port());
    const std::string folder = m_dir.file("split");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::vector<char> names = names_of({folder + "/rec.wf"});
    const NewRecordDetailRsp e = entry48(kBase, kBase + 15000000, 0, 1);
    Sink sink;
    WJNetDownloadByFileParam p = by_file(&e, 1, names, &Sink::ex, &sink);
    p.max_file_mib = 1;
    void* d = WJNetStartDownloadByFile(dev.get(), &p);
    ASSERT_TRUE(sink.statuses.wait_code(290));
    WJNetStopDownloadFile(&d);
    // 200 kB frames: a file passes 1 MiB after six frames; the next 'I'
    // (frame 7, then 13) starts a split named by its time.
    const std::vector<std::string> want_names = {"rec.wf", "rec_2026-12-14_00-00-04.wf", "rec_2026-12-14_00-00-10.wf"};
    ASSERT_EQ(files_in(folder), (std::vector<std::string>{want_names[0], want_names[1], want_names[2]}));
    std::vector<Bytes> joined;
    std::vector<std::size_t> sizes;
    for (const auto& n : want_names) {
        const auto part = read_back(folder + "/" + n);
        ASSERT_FALSE(part.empty()) << n;
        EXPECT_EQ(part[0][4], 'I') << n << " starts at a key frame";
        sizes.push_back(part.size());
        joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{6, 6, 3}));
    EXPECT_EQ(joined, frames);
}

TEST_F(DownloadByFileOrTime, ByTimeEndsAtItsLastEndMarkOrBeyondTheEndThreshold)
{
    // In packets, and in envelopes where an end mark is a message of
    // command 3.
    const struct {
        bool threshold;
        uint32_t demand;
    } rows[] = {{false, 0}, {true, 0}, {false, 4}, {true, 4}};
    for (const auto& row : rows) {
        const bool threshold = row.threshold;
        SCOPED_TRACE(testing::Message() << threshold << " " << row.demand);
        std::vector<Bytes> frames;
        for (uint32_t n = 0; n < 6; ++n)
            frames.push_back(wjfake::make_frame(n % 2 == 0 ? 'I' : 'P', n + 1, kBase + n * 1000000ull, 1000));
        // A key frame more than five seconds after the end is an end mark too.
        const Bytes late = wjfake::make_frame('I', 50, kBase + 20000000ull, 1000);
        FakeBinaryConfig cfg;
        cfg.demand_mode = row.demand;
        cfg.after_reply = [&](const BinaryMessage& m, FakeBinaryDevice& d) {
            const auto send = [&](const std::vector<Bytes>& some, std::size_t from, std::size_t to) {
                if (row.demand == 0)
                    return send_all(d, some, from, to);
                for (std::size_t i = from; i < std::min(to, some.size()); ++i)
                    d.send_frame_envelope(some[i], i % 2 == 1, 4);
            };
            const auto mark = [&] {
                if (row.demand == 0)
                    d.send_control_packet(3);
                else
                    d.send_message(3, 0, 0, {}, m.seq);
            };
            send(frames, 0, 3);
            mark();
            send(frames, 3, frames.size());
            if (threshold)
                send({late}, 0, 1);
            else
                mark();
        };
        FakeBinaryDevice fake(cfg);
        auto dev = logged_in_device(fake.port(), "media", row.demand);
        Sink sink;
        WJNetDownloadByTimeParam p{};
        p.channel = 1;
        p.record_type = 7;
        p.begin = date_of(kBase);
        p.end = date_of(kBase + 10000000);
        const std::string name = "t" + std::to_string(threshold) + "_" + std::to_string(row.demand) + ".wf";
        std::snprintf(p.file_name, sizeof(p.file_name), "%s", m_dir.file(name).c_str());
        p.end_marks = 2;
        p.callback = &Sink::ex;
        p.user = &sink;
        void* d = WJNetStartDownloadByTime(dev.get(), &p);
        ASSERT_TRUE(sink.statuses.wait_code(290));
        WJNetStopDownloadFile(&d);
        // The key frame beyond the threshold is written, then ends the download.
        std::vector<Bytes> want = frames;
        if (threshold)
            want.push_back(late);
        EXPECT_EQ(read_back(p.file_name), want);
        std::vector<BinaryMessage> msgs;
        for (const BinaryMessage& m : fake.messages())
            if (m.main == 131)
                msgs.push_back(m);  // the login exchange of envelope mode aside
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(msgs[0].second, 1) << "by time";
        ASSERT_EQ(msgs[0].body.size(), 24u + 48u);
        NewRecordDetailRsp e{};
        std::memcpy(&e, &msgs[0].body[24], 48);
        EXPECT_EQ(e.struct_size, 48u);
        EXPECT_EQ(e.record_type, 7u);
        EXPECT_EQ(e.record_id, 0xFFFFFFFFu);
        EXPECT_EQ(e.disk_event_id, 0xFFFFFFFFu);
        const std::vector<unsigned> codes = sink.statuses.codes();
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 290u), 1);
        EXPECT_EQ(fake.errors(), 0);
    }
}

// The download exports over the private protocol, seen alike: each row
// starts a download of one span into one file, reporting its codes to a
// recorder, and stops it with its own stop.
struct DownloadExport {
    const char* name;
    // Fills the blocks the export takes (they outlive the download) and
    // starts a download from kBase to end_us of size bytes (where the export
    // takes a size).
    void* (*start)(DevConnection* dev, const std::string& path, uint64_t end_us, uint32_t size,
                   struct ExportBlocks& blocks, Recorder& statuses);
    void (*stop)(void** download);
    // The calls that start nothing: a missing device, a missing parameter.
    void (*refused)(DevConnection* dev, ExportBlocks& blocks);
    // Progress (295) comes with the first frames, whatever the size; else
    // only by the size, none for size 0.
    bool progress_from_frames;
    // The connections a download makes before it gives up.
    int attempts;
};

// A row is shown by its name (in the list of tests too).
void PrintTo(const DownloadExport& e, std::ostream* os) { *os << e.name; }

struct ExportBlocks {
    RecordDetailRsp entry28{};
    DownloadFileInfo file{};
    WJNetDownloadRecordParam record{};
    std::vector<NewRecordDetailRsp> entries48;
    std::vector<char> names;
    WJNetDownloadByFileParam by_file{};
    WJNetDownloadByTimeParam by_time{};
};

void plain_status(unsigned code, unsigned value, void* self) { static_cast<Recorder*>(self)->add(code, value, 0); }
void ex_status(unsigned code, unsigned value, unsigned index, void* self)
{
    static_cast<Recorder*>(self)->add(code, value, index);
}

const DownloadExport kExports[] = {
    {"Record",
     [](DevConnection* dev, const std::string& path, uint64_t end_us, uint32_t size, ExportBlocks& b,
        Recorder& statuses) {
         b.entry28.struct_size = 28;
         b.entry28.begin = date_of(kBase);
         b.entry28.end = date_of(end_us);
         b.entry28.record_type = 1;
         b.entry28.size = size;
         std::snprintf(b.file.name, sizeof(b.file.name), "%s", path.c_str());
         b.record = WJNetDownloadRecordParam{0, &b.entry28, &b.file, &plain_status, &statuses};
         return WJNetStartDownloadRecord(dev, &b.record);
     },
     &WJNetStopDownloadRecord,
     [](DevConnection* dev, ExportBlocks& b) {
         EXPECT_EQ(WJNetStartDownloadRecord(nullptr, &b.record), nullptr);
         EXPECT_EQ(WJNetStartDownloadRecordEx(dev, nullptr), nullptr);
         WJNetStopDownloadRecord(nullptr);
     },
     false,
     3},
    {"ByTime",
     [](DevConnection* dev, const std::string& path, uint64_t end_us, uint32_t, ExportBlocks& b,
        Recorder& statuses) {
         b.by_time.begin = date_of(kBase);
         b.by_time.end = date_of(end_us);
         std::snprintf(b.by_time.file_name, sizeof(b.by_time.file_name), "%s", path.c_str());
         b.by_time.end_marks = 1;
         b.by_time.callback = &ex_status;
         b.by_time.user = &statuses;
         return WJNetStartDownloadByTime(dev, &b.by_time);
     },
     &WJNetStopDownloadFile,
     [](DevConnection* dev, ExportBlocks& b) {
         WJNetDownloadByFileParam none{};
         EXPECT_EQ(WJNetStartDownloadByFile(dev, &none), nullptr) << "no entries";
         EXPECT_EQ(WJNetStartDownloadByTime(nullptr, &b.by_time), nullptr);
         WJNetStopDownloadFile(nullptr);
     },
     true,
     6},
    {"ByFile",
     [](DevConnection* dev, const std::string& path, uint64_t end_us, uint32_t size, ExportBlocks& b,
        Recorder& statuses) {
         b.entries48 = {entry48(kBase, end_us, size, 7)};
         b.names = names_of({path});
         b.by_file = by_file(b.entries48.data(), 1, b.names, &ex_status, &statuses);
         return WJNetStartDownloadByFile(dev, &b.by_file);
     },
     &WJNetStopDownloadFile,
     [](DevConnection* dev, ExportBlocks& b) {
         EXPECT_EQ(WJNetStartDownloadByFile(nullptr, &b.by_file), nullptr);
         EXPECT_EQ(WJNetStartDownloadByFile(dev, nullptr), nullptr);
         WJNetStopDownloadFile(nullptr);
     },
     true,
     6},
};

class EachDownloadExport : public NetStartedTest, public testing::WithParamInterface<DownloadExport> {
protected:
    // Downloads a span of ten seconds into name from fake until its 290,
    // then stops the download.
    void run_until_closed(FakeBinaryDevice& fake, const std::string& name, uint32_t size, Recorder& statuses)
    {
        auto dev = logged_in_device(fake.port());
        ExportBlocks blocks;
        void* d = GetParam().start(dev.get(), name, kBase + 10000000, size, blocks, statuses);
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(statuses.wait_code(290));
        GetParam().stop(&d);
    }
    // How many of the paths of a resumed download (private, HTTP API and the
    // two ways from the one to the other) this export takes: the record
    // download speaks the private protocol only.
    std::size_t resume_path_count() const { return std::string(GetParam().name) == "Record" ? 1 : 4; }
};

INSTANTIATE_TEST_SUITE_P(Downloads, EachDownloadExport, testing::ValuesIn(kExports),
                         [](const testing::TestParamInfo<DownloadExport>& info) { return info.param.name; });

// A connection that breaks at every attempt spends the budget: the
// download ends with 293 and then 290, each once (before, it ended with no
// code at all), and the file that is not whole is kept under its partial
// name only, every frame once.
TEST_P(EachDownloadExport, AConnectionBrokenAtEveryAttemptEndsWith293Then290)
{
    wj_timing().service_retry_ms = 10;
    const std::vector<Bytes> sent = {wjfake::make_frame('I', 1, kBase, 500), wjfake::make_frame('P', 2, kBase + 40000, 500)};
    FakeBinaryConfig cfg;
    cfg.after_reply = [&](const BinaryMessage&, FakeBinaryDevice& d) {
        send_all(d, sent);
        d.close_connection();
    };
    FakeBinaryDevice fake(cfg);
    Recorder statuses;
    const std::string name = m_dir.file("broken.wf");
    ASSERT_NO_FATAL_FAILURE(run_until_closed(fake, name, 100000, statuses));
    EXPECT_EQ(ends_of(statuses), (std::vector<unsigned>{293, 290}));
    EXPECT_GE(fake.messages().size(), 2u) << "resumed before giving up";
    EXPECT_EQ(fake.connections(), GetParam().attempts) << "the whole budget";
    EXPECT_FALSE(wjnet_test::file_exists(name));
    EXPECT_EQ(read_back(m_dir.file("broken.partial.wf")), sent) << "every frame once, under the partial name";
}

// A frame cut short by a broken connection is not completed by the next
// connection's packets: each connection assembles its frames afresh, and
// the file holds every frame once, whole (before, the first packets of the
// next connection made up the old frame's missing count, a frame with a
// stale tail was written and the next frame was dropped awaiting a key
// frame).
TEST_P(EachDownloadExport, AFrameCutShortByABrokenConnectionIsAssembledAfreshByTheNext)
{
    wj_timing().service_retry_ms = 10;
    // The key frame takes three packets; the first connection carries two.
    const std::vector<Bytes> sent = {wjfake::make_frame('I', 1, kBase, 3000),
                                     wjfake::make_frame('P', 2, kBase + 40000, 500)};
    std::atomic<int> connection{0};
    FakeBinaryConfig cfg;
    cfg.after_reply = [&](const BinaryMessage&, FakeBinaryDevice& d) {
        if (++connection == 1) {
            d.send_packets(sent[0], 1, 2);
            d.close_connection();
            return;
        }
        send_all(d, sent);
        d.send_control_packet(3);
    };
    FakeBinaryDevice fake(cfg);
    Recorder statuses;
    const std::string name = m_dir.file("cut.wf");
    ASSERT_NO_FATAL_FAILURE(run_until_closed(fake, name, 0, statuses));
    EXPECT_EQ(fake.connections(), 2);
    EXPECT_EQ(read_back(name), sent) << "every frame once, whole";
}

// An entry the device ends without sending any frame ends with 292 on
// every export, and no file is left under its name, nor a partial one
// (before: 291 by file, nothing but 290 by time, and the record download
// left an empty file).
TEST_P(EachDownloadExport, AnEntryWithoutDataEndsWith292AndLeavesNoFile)
{
    FakeBinaryConfig cfg;
    cfg.after_reply = [&](const BinaryMessage&, FakeBinaryDevice& d) { d.send_control_packet(3); };
    FakeBinaryDevice fake(cfg);
    Recorder statuses;
    const std::string folder = m_dir.file("empty");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_NO_FATAL_FAILURE(run_until_closed(fake, folder + "/none.wf", 100000, statuses));
    EXPECT_EQ(ends_of(statuses), (std::vector<unsigned>{292, 290}));
    EXPECT_EQ(files_in(folder), std::vector<std::string>{});
    EXPECT_EQ(fake.connections(), 1);
}

// Stops return while the download waits for the login and while it waits
// in a receive, and nothing is reported once stopped; a start the worker
// pool refuses, or without a device or parameters, gives no handle.
TEST_P(EachDownloadExport, StopsReturnDuringTheLoginWaitAndDuringAReceive)
{
    std::atomic<bool> streaming{false};
    FakeBinaryConfig cfg;
    cfg.after_reply = [&](const BinaryMessage&, FakeBinaryDevice& d) {
        send_all(d, {wjfake::make_frame('I', 1, kBase, 100)});
        streaming = true;  // then silence: the download waits in a receive
    };
    FakeBinaryDevice fake(cfg);
    Recorder statuses;
    ExportBlocks blocks;
    const std::string name = m_dir.file("stopped.wf");
    for (const bool logged : {false, true}) {
        auto dev = logged_in_device(fake.port(), "media", 0, logged);
        void* d = GetParam().start(dev.get(), name, kBase + 1000000, 0, blocks, statuses);
        ASSERT_NE(d, nullptr);
        if (logged)
            ASSERT_TRUE(wjnet_test::wait_until([&] { return streaming.load(); }, wjkit::kEventLimitMs));
        wjnet_test::bounded([&] {
            GetParam().stop(&d);
            return 0;
        });
        EXPECT_EQ(d, nullptr);
    }
    if (GetParam().progress_from_frames)
        EXPECT_TRUE(ends_of(statuses).empty()) << "nothing but the progress of the frame that came";
    else
        EXPECT_TRUE(statuses.codes().empty()) << "nothing is reported once stopped";
    auto dev = logged_in_device(fake.port());
    sl_task_fail_next(1);
    EXPECT_EQ(GetParam().start(dev.get(), name, kBase + 1000000, 0, blocks, statuses), nullptr);
    GetParam().refused(dev.get(), blocks);
}

// The inner path by file: every entry gets a download stream client of its
// own with the entry's range, ids and file; a break within an entry brings
// a new key and a replaced client (updated outside the service's lock,
// which the old client's last status takes); "file net end" completes the
// entry with 291 and after the last one comes 290, once.
TEST_F(DownloadByFileOrTime, InnerPathDownloadsEachEntryWithAClientOfItsOwn)
{
    wj_timing().service_inner_wait_ms = 20;
    wj_timing().service_retry_ms = 20;
    InnerDevice device;
    const std::vector<NewRecordDetailRsp> entries = {entry48(kBase, kBase + 10000000, 5000, 7),
                                                     entry48(kBase + 20000000, kBase + 30000000, 5000, 8)};
    const std::vector<std::string> paths = {m_dir.file("j0.wf"), m_dir.file("j1.wf")};
    const std::vector<char> names = names_of(paths);
    InnerSink sink;
    WJNetDownloadByFileParam p = inner_by_file(entries, names, sink);
    p.channel = 2;
    void* d = WJNetStartDownloadByFile(device.dev.get(), &p);
    ASSERT_NE(d, nullptr);
    const StopAtExit<&WJNetStopDownloadFile> stop{d};
    const auto f = [](char type, uint32_t n, uint64_t at) { return wjfake::make_frame(type, n, at, 500 + n); };

    // The first entry, broken after its first frame.
    auto c0 = device.media.accept();
    wjfake::StreamMessage open;
    ASSERT_TRUE(c0->open_session(3, &open)) << c0->error();
    EXPECT_EQ(open.body["channel"].asInt(), 2);
    EXPECT_EQ(open.body["record_id"].asUInt(), 7u);
    EXPECT_EQ(open.body["disk_event_id"].asUInt(), 107u);
    EXPECT_EQ(open.body["start_time"].asString(), "23:59:58");
    ASSERT_TRUE(c0->send_frame(f('I', 1, kBase)));
    c0->close();
    // Asked from a second before it, the device sends it again first.
    auto c1 = device.media.accept();
    ASSERT_TRUE(c1->open_session(3, &open)) << c1->error();
    EXPECT_EQ(open.body["record_id"].asUInt(), 7u);
    ASSERT_TRUE(c1->send_frame(f('I', 1, kBase)));
    ASSERT_TRUE(c1->send_frame(f('I', 2, kBase + 1000000)));
    ASSERT_TRUE(c1->send_simple(7));
    ASSERT_TRUE(sink.codes.statuses.wait_code(291));

    // The second entry on a client of its own.
    auto c2 = device.media.accept();
    ASSERT_TRUE(c2->open_session(3, &open)) << c2->error();
    EXPECT_EQ(open.body["record_id"].asUInt(), 8u);
    EXPECT_EQ(open.body["disk_event_id"].asUInt(), 108u);
    EXPECT_EQ(open.body["start_date"].asString(), "12/14/2026");
    const std::vector<Bytes> second = {f('I', 10, kBase + 20000000), f('P', 11, kBase + 20040000)};
    for (const Bytes& b : second)
        ASSERT_TRUE(c2->send_frame(b));
    ASSERT_TRUE(c2->send_simple(7));
    ASSERT_TRUE(sink.codes.statuses.wait_code(290));
    WJNetStopDownloadFile(&d);

    std::vector<std::pair<unsigned, unsigned>> ends;
    for (const Recorder::Item& i : sink.codes.statuses.items())
        if (i.code == 290 || i.code == 291)
            ends.emplace_back(i.code, i.index);
    EXPECT_EQ(ends, (std::vector<std::pair<unsigned, unsigned>>{{291, 0}, {291, 1}, {290, 0}}));
    EXPECT_EQ(device.key_requests().size(), 3u) << "a key for each client start or update";
    EXPECT_EQ(sink.jsons.count("file net end"), 2u);
    EXPECT_EQ(read_back(paths[1]), second);
    EXPECT_FALSE(device.media.accept(0)->ok()) << "nothing after the last entry";
}

// A stream key that cannot be fetched waits before the next try and counts
// against the budget: six tries, then the download gives up without
// reaching the media port.
TEST_F(DownloadByFileOrTime, InnerPathKeyFailuresWaitAndSpendTheBudget)
{
    const unsigned retry = 50;
    wj_timing().service_retry_ms = retry;
    InnerDevice device([] { return false; });
    InnerSink sink;
    WJNetDownloadByTimeParam p{};
    p.channel = 1;
    p.begin = date_of(kBase);
    p.end = date_of(kBase + 10000000);
    std::snprintf(p.file_name, sizeof(p.file_name), "%s", m_dir.file("k.wf").c_str());
    p.callback = &InnerSink::ex;
    p.json_callback = &InnerSink::json;
    p.user = &sink;
    void* d = WJNetStartDownloadByTime(device.dev.get(), &p);
    ASSERT_NE(d, nullptr);
    const StopAtExit<&WJNetStopDownloadFile> stop{d};
    ASSERT_TRUE(device.asked.wait_count(6));
    // The spent budget ends the download where a caller sees it.
    ASSERT_TRUE(sink.codes.statuses.wait_code(290));
    EXPECT_EQ(ends_of(sink.codes.statuses), (std::vector<unsigned>{293, 290}));
    WJNetStopDownloadFile(&d);
    const auto at = device.key_requests();
    ASSERT_EQ(at.size(), 6u);
    for (std::size_t i = 1; i < at.size(); ++i)
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(at[i] - at[i - 1]).count(), retry / 2)
            << "a pause before each new try";
    EXPECT_FALSE(device.media.accept(0)->ok());
    EXPECT_EQ(sink.jsons.count("open stream success"), 0u);
}

// The inner path: an entry the device has no data for ("record no data"),
// or whose data ends before any frame came ("file net end" alone), ends
// with 292 and no file, and the next entry follows; before, the first
// waited for ever and the second was reported whole (291) without a file.
// Each entry ends at its client's end status, not at the next look at the
// client (the looks here are far apart, as they are five seconds apart by
// default).
TEST_F(DownloadByFileOrTime, InnerPathEntryWithoutDataEndsWith292)
{
    wj_timing().service_inner_wait_ms = 10 * wjkit::kEventLimitMs;
    InnerDevice device;
    const std::vector<NewRecordDetailRsp> entries = {entry48(kBase, kBase + 10000000, 5000, 7),
                                                     entry48(kBase + 10000000, kBase + 20000000, 5000, 8),
                                                     entry48(kBase + 20000000, kBase + 30000000, 5000, 9)};
    const std::vector<std::string> paths = {m_dir.file("n0.wf"), m_dir.file("n1.wf"), m_dir.file("n2.wf")};
    const std::vector<char> names = names_of(paths);
    InnerSink sink;
    const WJNetDownloadByFileParam p = inner_by_file(entries, names, sink);
    void* d = WJNetStartDownloadByFile(device.dev.get(), &p);
    ASSERT_NE(d, nullptr);
    const StopAtExit<&WJNetStopDownloadFile> stop{d};
    for (const int end : {6, 7}) {
        auto c = device.media.accept();
        ASSERT_TRUE(c->open_session(3)) << c->error();
        ASSERT_TRUE(c->send_simple(end));
    }
    auto c2 = device.media.accept();
    wjfake::StreamMessage open;
    ASSERT_TRUE(c2->open_session(3, &open)) << c2->error();
    EXPECT_EQ(open.body["record_id"].asUInt(), 9u);
    const Bytes frame = wjfake::make_frame('I', 1, kBase + 20000000, 400);
    ASSERT_TRUE(c2->send_frame(frame));
    ASSERT_TRUE(c2->send_simple(7));
    ASSERT_TRUE(sink.codes.statuses.wait_code(290));
    std::vector<std::pair<unsigned, unsigned>> ends;
    for (const Recorder::Item& i : sink.codes.statuses.items())
        if (i.code != 295)
            ends.emplace_back(i.code, i.index);
    EXPECT_EQ(ends, (std::vector<std::pair<unsigned, unsigned>>{{292, 0}, {292, 1}, {291, 2}, {290, 0}}));
    EXPECT_FALSE(wjnet_test::file_exists(paths[0]));
    EXPECT_FALSE(wjnet_test::file_exists(paths[1]));
    EXPECT_EQ(read_back(paths[2]), std::vector<Bytes>{frame});
}

// The inner path: an entry whose session sends frames and then says
// "record no data", in that session or in the one resumed after a break,
// ends as the end of its data does: 291, its frames under the name asked
// for. Before, it ended with 292 and its frames were put aside under the
// partial name.
TEST_F(DownloadByFileOrTime, InnerPathNoDataAfterFramesEndsTheEntryWhole)
{
    wj_timing().service_inner_wait_ms = 20;
    wj_timing().service_retry_ms = 20;
    const std::vector<Bytes> frames = {wjfake::make_frame('I', 1, kBase, 600),
                                       wjfake::make_frame('P', 2, kBase + 40000, 600)};
    for (const bool resumed : {false, true}) {
        SCOPED_TRACE(resumed ? "in the session resumed after a break" : "in the same session");
        InnerDevice device;
        const std::string folder = m_dir.file(resumed ? "nodata-resumed" : "nodata");
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const std::vector<NewRecordDetailRsp> entries = {entry48(kBase, kBase + 10000000, 5000, 7)};
        const std::vector<char> names = names_of({folder + "/x.wf"});
        InnerSink sink;
        const WJNetDownloadByFileParam p = inner_by_file(entries, names, sink);
        void* d = WJNetStartDownloadByFile(device.dev.get(), &p);
        ASSERT_NE(d, nullptr);
        const StopAtExit<&WJNetStopDownloadFile> stop{d};
        auto c = device.media.accept();
        ASSERT_TRUE(c->open_session(3)) << c->error();
        for (const Bytes& f : frames)
            ASSERT_TRUE(c->send_frame(f));
        if (resumed) {
            c->close();
            c = device.media.accept();
            ASSERT_TRUE(c->open_session(3)) << c->error();
        }
        ASSERT_TRUE(c->send_simple(6));
        ASSERT_TRUE(sink.codes.statuses.wait_code(290));
        WJNetStopDownloadFile(&d);
        EXPECT_EQ(ends_of(sink.codes.statuses), (std::vector<unsigned>{291, 290}));
        EXPECT_EQ(files_in(folder), std::vector<std::string>{"x.wf"});
        EXPECT_EQ(read_back(folder + "/x.wf"), frames);
    }
}

// A login that moves between the private protocol and the HTTP API
// between two attempts of one entry: the next attempt asks from one second
// before the last written key frame on the other path and goes on in the
// same file, which is closed once and reported whole; no partial file is
// left beside it. Before, the private path's file was put aside over the
// inner client's whole one (only "x.partial.wf" was left), or the inner
// client's was put aside beside the private path's.
TEST_F(DownloadByFileOrTime, ALoginThatChangesProtocolBetweenAttemptsKeepsOneFile)
{
    wj_timing().service_retry_ms = 20;
    const auto f = [](char type, uint32_t n, uint64_t at) { return wjfake::make_frame(type, n, at, 900 + n); };
    // The break comes after the fourth frame; the last key frame written is
    // the third, so the resume asks from kBase and the device sends the
    // third and fourth again.
    const std::vector<Bytes> frames = {f('I', 1, kBase), f('P', 2, kBase + 40000), f('I', 3, kBase + 1000000),
                                       f('P', 4, kBase + 1040000), f('I', 5, kBase + 2000000),
                                       f('P', 6, kBase + 2040000)};
    const std::vector<Bytes> first(frames.begin(), frames.begin() + 4);
    const std::vector<Bytes> resumed(frames.begin() + 2, frames.end());
    for (const bool from_private : {true, false}) {
        SCOPED_TRACE(from_private ? "private, then the HTTP API" : "the HTTP API, then private");
        InnerDevice device;
        session_param web = loopback_login(device.http.port(), "http");
        add_http_session(web);
        const auto to_web = [&] { device.dev->update_login(DevConnection::login_done, web); };
        std::atomic<int> requests{0};
        FakeBinaryConfig cfg;
        cfg.after_reply = [&](const BinaryMessage& m, FakeBinaryDevice& d) {
            if (m.main != 131)
                return;
            ++requests;
            if (from_private) {
                send_all(d, first);
                to_web();
                d.close_connection();
            } else {
                send_all(d, resumed);
                d.send_control_packet(3);
            }
        };
        FakeBinaryDevice fake(cfg);
        const session_param media = loopback_login(fake.port(), "media");
        const auto to_private = [&] { device.dev->update_login(DevConnection::login_done, media); };
        if (from_private)
            to_private();

        const std::string folder = m_dir.file(from_private ? "p2h" : "h2p");
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const std::vector<NewRecordDetailRsp> entries = {entry48(kBase - 5000000, kBase + 10000000, 9000, 7)};
        const std::vector<char> names = names_of({folder + "/x.wf"});
        InnerSink sink;
        const WJNetDownloadByFileParam p = inner_by_file(entries, names, sink);
        void* d = WJNetStartDownloadByFile(device.dev.get(), &p);
        ASSERT_NE(d, nullptr);
        const StopAtExit<&WJNetStopDownloadFile> stop{d};
        auto c = device.media.accept();
        wjfake::StreamMessage open;
        ASSERT_TRUE(c->open_session(3, &open)) << c->error();
        if (from_private) {
            EXPECT_EQ(open.body["start_time"].asString(), "23:59:58") << "one second before the third frame";
            for (const Bytes& b : resumed)
                ASSERT_TRUE(c->send_frame(b));
            ASSERT_TRUE(c->send_simple(7));
        } else {
            for (const Bytes& b : first)
                ASSERT_TRUE(c->send_frame(b));
            to_private();
            c->close();
        }
        ASSERT_TRUE(sink.codes.statuses.wait_code(290));
        WJNetStopDownloadFile(&d);
        EXPECT_EQ(ends_of(sink.codes.statuses), (std::vector<unsigned>{291, 290}));
        EXPECT_EQ(requests.load(), 1);
        if (!from_private) {
            const BinaryMessage m = fake.messages().at(0);
            ASSERT_EQ(m.body.size(), 24u + 48u);
            NewRecordDetailRsp asked{};
            std::memcpy(&asked, &m.body[24], sizeof(asked));
            const DateTime from = date_of(kBase);
            EXPECT_EQ(std::memcmp(&asked.begin, &from, sizeof(DateTime)), 0) << "one second before the third frame";
        }
        EXPECT_EQ(files_in(folder), std::vector<std::string>{"x.wf"});
        EXPECT_EQ(read_back(folder + "/x.wf"), frames) << "every frame once";
    }
}

// An inner session that ends before the end of its data (the device drops
// it, or its media port is closed) is a broken attempt: the next one comes
// after a pause and spends the budget, and the download ends with 293 and
// 290 after six stream keys. Before, such a session spent nothing and
// waited for nothing: the key was fetched again and again, for ever.
TEST_F(DownloadByFileOrTime, InnerSessionsThatEndWithoutTheirDataSpendTheBudget)
{
    const unsigned retry = 50;
    wj_timing().service_retry_ms = retry;
    for (const bool port_closed : {false, true}) {
        SCOPED_TRACE(port_closed ? "media port closed" : "every session dropped");
        InnerDevice device;
        if (port_closed)
            device.media.close();
        const std::vector<NewRecordDetailRsp> entries = {entry48(kBase, kBase + 10000000, 5000, 7)};
        const std::string path = m_dir.file(port_closed ? "closed.wf" : "dropped.wf");
        const std::vector<char> names = names_of({path});
        InnerSink sink;
        const WJNetDownloadByFileParam p = inner_by_file(entries, names, sink);
        void* d = WJNetStartDownloadByFile(device.dev.get(), &p);
        ASSERT_NE(d, nullptr);
        const StopAtExit<&WJNetStopDownloadFile> stop{d};
        if (!port_closed) {
            for (int i = 0; i < 6; ++i) {
                auto c = device.media.accept();
                ASSERT_TRUE(c->ok()) << i;
                c->close();
            }
        }
        ASSERT_TRUE(sink.codes.statuses.wait_code(290));
        WJNetStopDownloadFile(&d);
        EXPECT_EQ(ends_of(sink.codes.statuses), (std::vector<unsigned>{293, 290}));
        const auto at = device.key_requests();
        ASSERT_EQ(at.size(), 6u);
        for (std::size_t i = 1; i < at.size(); ++i)
            EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(at[i] - at[i - 1]).count(), retry / 2)
                << "a pause before each new try";
        if (!port_closed)
            EXPECT_FALSE(device.media.accept(0)->ok()) << "no session after the last";
        EXPECT_FALSE(wjnet_test::file_exists(path));
    }
}

// The inner path onto a disk that fills up: with no room for the first
// frame (the writing ends at once and so does the session), and with room
// for every frame but not the file's last bytes (found at the close after
// the end of the data). Both end with 294 and 290, never 291. The client
// stores nothing itself (the download keeps the entry's one file), so it
// never says "download store fail".
TEST_F(DownloadByFileOrTime, InnerPathOnAFullDiskReports294)
{
    wj_timing().service_inner_wait_ms = 20;
    std::vector<Bytes> frames;
    for (uint32_t n = 0; n < 8; ++n)
        frames.push_back(wjfake::make_frame(n % 4 == 0 ? 'I' : 'P', n + 1, kBase + n * 40000ull, 700));
    const std::string whole = m_dir.file("whole.wf");
    ASSERT_TRUE(wjkit::WriteRecording(whole, frames));
    struct stat st;
    ASSERT_EQ(::stat(whole.c_str(), &st), 0);
    const struct {
        const char* name;
        rlim_t room;
        bool at_once;
    } rows[] = {{"no room", 16, true}, {"no room for the end", static_cast<rlim_t>(st.st_size) - 1, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        InnerDevice device;
        const std::vector<NewRecordDetailRsp> entries = {entry48(kBase, kBase + 10000000, 5000, 7)};
        const std::string path = m_dir.file(std::string(row.at_once ? "a" : "b") + ".wf");
        const std::vector<char> names = names_of({path});
        InnerSink sink;
        const WJNetDownloadByFileParam p = inner_by_file(entries, names, sink);
        {
            wjkit::FileSizeLimit full(row.room);
            ASSERT_TRUE(full.active());
            void* d = WJNetStartDownloadByFile(device.dev.get(), &p);
            ASSERT_NE(d, nullptr);
            const StopAtExit<&WJNetStopDownloadFile> stop{d};
            auto c = device.media.accept();
            ASSERT_TRUE(c->open_session(3)) << c->error();
            // Without room the download stops its client at the first
            // frame: the later ones may find the connection closed.
            for (const Bytes& f : frames) {
                const bool sent = c->send_frame(f);
                if (!row.at_once)
                    ASSERT_TRUE(sent);
            }
            if (!row.at_once)
                ASSERT_TRUE(c->send_simple(7));
            ASSERT_TRUE(sink.codes.statuses.wait_code(290));
        }
        EXPECT_EQ(ends_of(sink.codes.statuses), (std::vector<unsigned>{294, 290}));
        EXPECT_EQ(sink.jsons.count("download store fail"), 0u);
        EXPECT_FALSE(wjnet_test::file_exists(path));
    }
}


// A download by file broken once goes on exactly after the last frame
// written, on the private protocol, on the HTTP API and with a login that
// moves between the two in between, wherever the break comes: the file
// holds every frame the device has, once and in order, and is reported
// whole. Before, the private path and a client started anew took nothing
// until a key frame later than the last one written: the rest of the
// broken picture group was lost, and after the last key frame the whole
// tail, and the file was still reported whole.
TEST_F(DownloadByFileOrTime, AResumedDownloadGoesOnAfterTheLastFrameWritten)
{
    wj_timing().service_retry_ms = 20;
    wj_timing().service_inner_wait_ms = 20;
    const Recording rec(kBase, Sound::none, 150);
    const struct {
        const char* name;
        std::size_t last;  // the last frame sent whole before the break
        bool cut;          // the next one is cut short by it
    } breaks[] = {{"between picture groups", 24, false},
                  {"inside a frame", 37, true},
                  {"after a frame mid-group", 37, false},
                  {"right after a key frame", 50, false},
                  {"after the last key frame", 135, false}};
    const struct {
        const char* name;
        bool first_private, then_private;
    } paths[] = {{"private", true, true}, {"HTTP API", false, false},
                 {"private, then the HTTP API", true, false}, {"the HTTP API, then private", false, true}};
    int n = 0;
    for (const auto& path : paths) {
        for (const auto& at : breaks) {
            SCOPED_TRACE(testing::Message() << path.name << ", " << at.name);
            InnerDevice device;
            session_param web = loopback_login(device.http.port(), "http");
            add_http_session(web);
            std::atomic<bool> broken{false};
            const auto to_web = [&] { device.dev->update_login(DevConnection::login_done, web); };
            FakeBinaryConfig cfg;
            cfg.after_reply = [&](const BinaryMessage& m, FakeBinaryDevice& d) {
                if (m.main != 131 || m.body.size() < 24 + 48)
                    return;
                DateTime begin{};
                std::memcpy(&begin, &m.body[24 + 4], sizeof(begin));
                const std::size_t from = rec.first_at(seconds_of(begin));
                if (broken.exchange(true)) {
                    send_all(d, rec.frames, from);
                    d.send_control_packet(3);
                    return;
                }
                send_all(d, rec.frames, from, at.last + 1);
                if (at.cut)
                    d.send_packets(rec.frames[at.last + 1], static_cast<uint32_t>(at.last + 2), 1);
                if (!path.then_private)
                    to_web();
                d.close_connection();
            };
            FakeBinaryDevice fake(cfg);
            const session_param media = loopback_login(fake.port(), "media");
            if (path.first_private)
                device.dev->update_login(DevConnection::login_done, media);

            const std::string folder = m_dir.file("resume" + std::to_string(n++));
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
            uint32_t size = 0;
            for (const Bytes& f : rec.frames)
                size += static_cast<uint32_t>(f.size());
            const std::vector<NewRecordDetailRsp> entries = {entry48(kBase, kBase + 6000000, size, 7)};
            const std::vector<char> names = names_of({folder + "/x.wf"});
            InnerSink sink;
            const WJNetDownloadByFileParam p = inner_by_file(entries, names, sink);
            void* d = WJNetStartDownloadByFile(device.dev.get(), &p);
            ASSERT_NE(d, nullptr);
            const StopAtExit<&WJNetStopDownloadFile> stop{d};
            // The inner sessions, served here.
            const auto session = [&](bool breaks) {
                auto c = device.media.accept();
                wjfake::StreamMessage open;
                ASSERT_TRUE(c->open_session(3, &open)) << c->error();
                const std::size_t from = rec.first_at(seconds_of(open));
                for (std::size_t i = from; i < (breaks ? at.last + 1 : rec.frames.size()); ++i)
                    ASSERT_TRUE(c->send_frame(rec.frames[i])) << i;
                if (!breaks) {
                    ASSERT_TRUE(c->send_simple(7));
                    return;
                }
                broken = true;
                if (at.cut) {
                    Json::Value head(Json::objectValue);
                    head["msg_type"] = 8;
                    Bytes message = c->pack(head, Json::Value(Json::objectValue), rec.frames[at.last + 1]);
                    message.resize(message.size() / 2);
                    ASSERT_TRUE(c->send_raw(message));
                }
                if (path.then_private)
                    device.dev->update_login(DevConnection::login_done, media);
                c->close();
            };
            if (!path.first_private)
                ASSERT_NO_FATAL_FAILURE(session(true));
            if (!path.then_private)
                ASSERT_NO_FATAL_FAILURE(session(false));
            ASSERT_TRUE(sink.codes.statuses.wait_code(290));
            WJNetStopDownloadFile(&d);
            EXPECT_EQ(ends_of(sink.codes.statuses), (std::vector<unsigned>{291, 290}));
            EXPECT_EQ(files_in(folder), std::vector<std::string>{"x.wf"});
            const std::vector<Bytes> got = read_back(folder + "/x.wf");
            EXPECT_EQ(runs_of(got), "1-150") << "every frame once, in order";
            EXPECT_TRUE(got == rec.frames) << "frame by frame as the device sent them";
            EXPECT_EQ(fake.errors(), 0);
        }
    }
}

namespace {

// One connection or stream session of a download as the device serves
// it, on the private protocol or the HTTP API.
struct Session : SessionEnd {
    bool on_private;
};

// How the device serves the sessions besides: each resumed one from a
// frame of its own rather than from the second asked for (a gap when it is
// later than the last frame sent), or from the key picture its index of key
// pictures by time gives for that second (the later of two of one time);
// one frame twice in a row wherever it sends it, or each session's frames
// twice over (it answered twice); each session's frames numbered anew, from
// 1 in the order it sends them, rather than with the numbers the recording
// holds.
struct Serving {
    std::size_t resend_from = Recording::kNever;
    bool by_key_index = false;
    std::size_t frame_twice = Recording::kNever;
    bool stream_twice = false;
    bool numbered_anew = false;
};

// The sessions of one download, served in order by the fake devices:
// before a session breaks off, the login moves to the path of the next.
struct Resumes {
    Resumes(const Recording& recording, std::vector<Session> all, Serving serving, DevConnection& device,
            const session_param& private_login, const session_param& web_login)
        : rec(recording), sessions(std::move(all)), how(serving), dev(device), media(private_login), web(web_login)
    {
    }
    const Recording& rec;
    const std::vector<Session> sessions;
    const Serving how;
    DevConnection& dev;
    const session_param& media;
    const session_param& web;
    std::mutex mutex;  // guards what follows
    std::size_t next = 0;
    std::vector<uint64_t> asked;  // the second each session asked from
    std::vector<std::string> faults;

    // The next session, asked from second_us on the path given; null (and a
    // fault) when none follows or it is on the other path.
    const Session* take(uint64_t second_us, bool on_private, std::size_t& from)
    {
        std::lock_guard<std::mutex> lock(mutex);
        asked.push_back(second_us);
        from = next == 0                              ? rec.first_at(second_us)
               : how.resend_from != Recording::kNever ? how.resend_from
               : how.by_key_index                     ? rec.key_at(second_us)
                                                      : rec.first_at(second_us);
        const std::size_t j = next++;
        if (j >= sessions.size() || sessions[j].on_private != on_private) {
            faults.push_back("session " + std::to_string(j) + (on_private ? " on the private protocol" : " on the HTTP API"));
            return nullptr;
        }
        return &sessions[j];
    }
    void move_login(const Session& s)
    {
        const std::size_t j = static_cast<std::size_t>(&s - sessions.data()) + 1;
        if (j < sessions.size() && sessions[j].on_private != s.on_private)
            dev.update_login(DevConnection::login_done, sessions[j].on_private ? media : web);
    }
    std::size_t end_of(const Session& s) const { return s.data_end ? rec.frames.size() : s.last + 1; }
    // Frame i as a session from `from` sends it.
    Bytes as_sent(std::size_t i, std::size_t from) const
    {
        return how.numbered_anew ? rec.numbered_anew(i, from) : rec.frames[i];
    }
    // The frames a session from `from` sends, in order.
    std::vector<std::size_t> sent(std::size_t from, const Session& s) const
    {
        std::vector<std::size_t> order;
        for (int pass = how.stream_twice ? 2 : 1; pass > 0; --pass)
            for (std::size_t i = from; i < end_of(s); ++i)
                for (int n = i == how.frame_twice ? 2 : 1; n > 0; --n)
                    order.push_back(i);
        return order;
    }

    // The private protocol: the fake binary device's answer to a request
    // (a head of 12 or 24 bytes, then the entries).
    void serve(const BinaryMessage& m, FakeBinaryDevice& d)
    {
        DateTime begin{};
        const uint32_t head = m.body.size() >= 4 ? get32(&m.body[0]) : 0;
        if (m.body.size() >= head + 4 + sizeof(begin))
            std::memcpy(&begin, &m.body[head + 4], sizeof(begin));
        std::size_t from = 0;
        const Session* s = take(seconds_of(begin), true, from);
        if (!s) {
            d.close_connection();
            return;
        }
        for (const std::size_t i : sent(from, *s)) {
            const Bytes frame = as_sent(i, from);
            d.send_packets(frame, get32(&frame[8]));
        }
        if (s->data_end) {
            d.send_control_packet(3);
            return;
        }
        if (s->cut) {
            const Bytes frame = as_sent(s->last + 1, from);
            d.send_packets(frame, get32(&frame[8]), 1);
        }
        move_login(*s);
        d.close_connection();
    }

    // The HTTP API: the next stream session on the fake media device.
    void serve(wjfake::FakeMediaDevice& media_port)
    {
        auto c = media_port.accept();
        wjfake::StreamMessage open;
        ASSERT_TRUE(c->open_session(3, &open)) << c->error();
        std::size_t from = 0;
        const Session* s = take(seconds_of(open), false, from);
        ASSERT_NE(s, nullptr);
        for (const std::size_t i : sent(from, *s))
            ASSERT_TRUE(c->send_frame(as_sent(i, from))) << i;
        if (s->data_end) {
            ASSERT_TRUE(c->send_simple(7));
            return;
        }
        if (s->cut) {
            Json::Value head(Json::objectValue);
            head["msg_type"] = 8;
            Bytes message = c->pack(head, Json::Value(Json::objectValue), as_sent(s->last + 1, from));
            message.resize(message.size() / 2);
            ASSERT_TRUE(c->send_raw(message));
        }
        move_login(*s);
        c->close();
    }
};

// The paths a download's sessions take: all on the private protocol, all
// on the HTTP API, or the first on the one and the rest on the other.
struct ResumePath {
    const char* name;
    bool first_private, then_private;
};

const ResumePath kResumePaths[] = {{"private", true, true},
                                   {"HTTP API", false, false},
                                   {"private, then the HTTP API", true, false},
                                   {"the HTTP API, then private", false, true}};

// What a resumed download came to: its end codes, the files in its folder,
// the frames of its file, where each session asked from and what the fake
// devices found wrong.
struct ResumedRun {
    std::vector<unsigned> ends;
    std::vector<std::string> files;
    std::vector<Bytes> frames;
    std::vector<uint64_t> asked;
    std::vector<std::string> faults;
};

// The fake devices of resumed downloads on both paths (a binary device and
// an HTTP-API one with its media port), and downloads of one export run
// against them one after another, each into a folder of its own.
class ResumeBench {
public:
    ResumeBench(const DownloadExport& download, const wjkit::TempDir& dir)
        : m_export(download), m_dir(dir), m_web(loopback_login(m_device.http.port(), "http")),
          m_fake(serving()), m_media(loopback_login(m_fake.port(), "media"))
    {
        add_http_session(m_web);
    }
    ~ResumeBench() { EXPECT_EQ(m_fake.errors(), 0); }
    ResumeBench(const ResumeBench&) = delete;
    ResumeBench& operator=(const ResumeBench&) = delete;

    // Downloads rec (which outlives the bench) from kBase to kBase + 6 s,
    // served in sessions, until its end (290).
    ResumedRun run(const Recording& rec, const std::vector<Session>& sessions, const Serving& how = {})
    {
        ResumedRun out;
        m_runs.emplace_back(rec, sessions, how, *m_device.dev, m_media, m_web);
        Resumes& run = m_runs.back();
        m_current = &run;
        m_device.dev->update_login(DevConnection::login_done, sessions[0].on_private ? m_media : m_web);
        const std::string folder = m_dir.file("resume" + std::to_string(m_count++));
        EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const std::string file = folder + "/x.wf";
        Recorder statuses;
        ExportBlocks blocks;
        void* d = m_export.start(m_device.dev.get(), file, kBase + 6000000, rec.bytes(), blocks, statuses);
        EXPECT_NE(d, nullptr);
        if (!d)
            return out;
        const struct Stop {
            void (*stop)(void**);
            void*& handle;
            ~Stop() { stop(&handle); }
        } stop{m_export.stop, d};
        for (const Session& s : sessions)
            if (!s.on_private) {
                run.serve(m_device.media);
                if (testing::Test::HasFatalFailure())
                    return out;
            }
        EXPECT_TRUE(statuses.wait_code(290));
        m_export.stop(&d);
        m_current = nullptr;
        out.ends = ends_of(statuses);
        out.files = files_in(folder);
        for (const std::string& name : out.files)
            if (name != "x.wf")
                out.frames = read_back(folder + "/" + name);
        if (std::count(out.files.begin(), out.files.end(), "x.wf") > 0)
            out.frames = read_back(file);
        std::lock_guard<std::mutex> lock(run.mutex);
        out.asked = run.asked;
        out.faults = run.faults;
        return out;
    }

private:
    FakeBinaryConfig serving()
    {
        FakeBinaryConfig cfg;
        cfg.after_reply = [this](const BinaryMessage& m, FakeBinaryDevice& d) {
            Resumes* r = m_current.load();
            if (m.main == 131 && r)
                r->serve(m, d);
        };
        return cfg;
    }

    const DownloadExport& m_export;
    const wjkit::TempDir& m_dir;
    InnerDevice m_device;
    session_param m_web;
    std::atomic<Resumes*> m_current{nullptr};
    FakeBinaryDevice m_fake;
    session_param m_media;
    std::list<Resumes> m_runs;  // the fake may still be returning from the last session of one
    int m_count = 0;
};

// The sessions that end at `ends` on `path`: the first on its first
// protocol, the rest on the next.
std::vector<Session> sessions_on(const ResumePath& path, const std::vector<SessionEnd>& ends)
{
    std::vector<Session> sessions;
    for (const SessionEnd& e : ends)
        sessions.push_back({e, sessions.empty() ? path.first_private : path.then_private});
    return sessions;
}

// A download of `export_name` that holds every frame of rec once, in order,
// in a file reported whole. By time, the end mark of the private protocol
// (a last session on it) ends the download without a file reported whole.
// From a device that numbers each session anew, the frames are those of rec
// but for their numbers.
void expect_every_frame_once(const ResumedRun& got, const Recording& rec, const std::string& export_name,
                             const std::vector<Session>& sessions, bool numbered_anew = false)
{
    const bool end_mark = export_name == "ByTime" && sessions.back().on_private;
    const std::vector<unsigned> whole = {291, 290}, marked = {290};
    EXPECT_EQ(got.ends, end_mark ? marked : whole);
    EXPECT_EQ(got.files, std::vector<std::string>{"x.wf"});
    if (numbered_anew) {
        EXPECT_EQ(got.frames.size(), rec.frames.size()) << "every frame once";
        EXPECT_TRUE(unnumbered(got.frames) == unnumbered(rec.frames)) << "frame by frame, in order";
    } else {
        EXPECT_EQ(runs_of(got.frames), "1-" + std::to_string(rec.frames.size())) << "every frame once, in order";
        EXPECT_TRUE(got.frames == rec.frames) << "frame by frame as the device sent them";
    }
    EXPECT_EQ(got.faults, std::vector<std::string>{});
}

}  // namespace

// Whatever breaks a download off, and however often, it goes on exactly
// after what it had: the file holds every frame the device sent, once
// and in the order sent, and only then is it reported whole; every
// resume asks from one second before the last key frame written. Each
// recording (pictures alone, sound stamped before its picture or after
// the next, pictures and sound sharing times) meets each break point on
// the private protocol, on the HTTP API and with a login that moves from
// the one to the other at the first break (the two ways in turn), the
// break count taking turns (so each count meets each recording and each
// break point). The record download speaks the private protocol only;
// the download by time differs from the one by file only in its request
// and its end, and takes the paths in turn. Before, sound broke it both
// ways (a picture written twice and out of order, or a sound frame or the
// next picture lost), and so did a stream client resumed a second time
// with no key frame in between (a span written again), each reported
// whole.
TEST_P(EachDownloadExport, AResumedDownloadHoldsEveryFrameOnceInOrder)
{
    wj_timing().service_retry_ms = 1;
    wj_timing().service_inner_wait_ms = 20;
    const std::string export_name = GetParam().name;
    ResumeBench bench(GetParam(), m_dir);
    const std::size_t path_count = resume_path_count();
    std::list<Recording> recordings;
    for (std::size_t r = 0; r < std::size(kRecordings); ++r) {
        const RecordingKind& kind = kRecordings[r];
        recordings.emplace_back(kBase, kind.sound);
        const Recording& rec = recordings.back();
        const bool with_sound = kind.sound != Sound::none;
        for (std::size_t b = 0; b < std::size(kBreakPoints); ++b) {
            const BreakPoint& at = kBreakPoints[b];
            if (at.needs_sound && !with_sound)
                continue;
            for (std::size_t p = 0; p < path_count; ++p) {
                if (export_name == "ByTime" ? p != (r + b) % 4 : p >= 2 && p != 2 + (r + b) % 2)
                    continue;
                const ResumePath& path = kResumePaths[p];
                const Breaks breaks = kBreakCounts[(r + b + p) % 3];
                SCOPED_TRACE(testing::Message() << kind.name << "; " << path.name << "; broken " << at.name << ", "
                                                << name_of(breaks));
                const std::vector<SessionEnd> ends = sessions_of(rec, with_sound, at, breaks);
                const std::vector<Session> sessions = sessions_on(path, ends);
                const ResumedRun got = bench.run(rec, sessions);
                ASSERT_FALSE(HasFatalFailure());
                expect_every_frame_once(got, rec, export_name, sessions);
                EXPECT_EQ(got.asked, asked_of(rec, ends, kBase))
                    << "each resume from one second before the last key frame written";
            }
        }
    }
}

// A device whose clock was set back (pictures 76 to 150 of 150 stamped
// three seconds earlier), or set back at the break or after it, and a
// download broken after picture 90, once, twice or a third time while the
// device sends again what was written: the file holds every frame the
// device sent once and in order, frame by frame, and is reported whole;
// each resume asks from one second before the earliest picture from the
// last key picture written on. Each set-back meets each break count on
// each path, with the kinds of sound and of break place taking turns. The
// record download speaks the private protocol only, and its three
// attempts end it at a third break. Before, the file held pictures 1 to
// 90 and 150 (and the sound of 1 to 90 and 150) and was reported whole.
TEST_P(EachDownloadExport, AResumedDownloadWhoseDeviceClockWentBackHoldsEveryFrameOnce)
{
    wj_timing().service_retry_ms = 1;
    wj_timing().service_inner_wait_ms = 20;
    const std::string export_name = GetParam().name;
    ResumeBench bench(GetParam(), m_dir);
    const std::size_t path_count = resume_path_count();
    std::list<Recording> recordings;
    std::size_t row = 0;
    for (const SetBack& back : kSetBacks)
        for (const SetBackBreaks breaks : kSetBackBreaks) {
            if (export_name == "Record" && breaks == SetBackBreaks::thrice)
                continue;
            for (std::size_t p = 0; p < path_count; ++p, ++row) {
                const RecordingKind& kind = kRecordings[row % std::size(kRecordings)];
                const Place place = row % 3 == 0 ? Place::picture : row % 3 == 1 ? Place::group : Place::cut;
                recordings.emplace_back(kBase, kind.sound, 150, back.picture);
                const Recording& rec = recordings.back();
                const ResumePath& path = kResumePaths[p];
                SCOPED_TRACE(testing::Message() << back.name << "; " << name_of(breaks) << "; " << path.name << "; "
                                                << kind.name << "; place " << static_cast<int>(place));
                const std::vector<SessionEnd> ends = set_back_sessions(rec, kind.sound != Sound::none, place, breaks);
                const std::vector<Session> sessions = sessions_on(path, ends);
                const ResumedRun got = bench.run(rec, sessions);
                ASSERT_FALSE(HasFatalFailure());
                expect_every_frame_once(got, rec, export_name, sessions);
                EXPECT_EQ(got.asked, asked_of(rec, ends, kBase));
            }
        }
}

// A device whose clock was set back three seconds at picture 76 of 150
// over a still scene (each picture the bytes of its place in its second,
// its sound silence): pictures 76 to 150 and their sound are alike in kind,
// time and bytes to pictures 1 to 75 and theirs. The download breaks after
// picture 90 once, twice or a third time, and the device sends again from
// the key picture its index of key pictures by time gives for the second
// asked for, the later of the two of that time: the file holds every frame
// once, in order, and is reported whole, on each path, with pictures alone
// and with silence stamped before or after them. Before, the resend was
// followed along the earlier stretch and its new frames passed over: the
// file held pictures 1 to 90 (and their sound) and was reported whole.
TEST_P(EachDownloadExport, AResendFromTheLaterOfTwoStretchesAlikeGoesOnAfterWhatWasWritten)
{
    wj_timing().service_retry_ms = 1;
    wj_timing().service_inner_wait_ms = 20;
    const std::string export_name = GetParam().name;
    ResumeBench bench(GetParam(), m_dir);
    const std::size_t path_count = resume_path_count();
    const Sound sounds[] = {Sound::none, Sound::before, Sound::after};
    Serving by_index;
    by_index.by_key_index = true;
    std::list<Recording> recordings;
    std::size_t row = 0;
    for (const SetBackBreaks breaks : kSetBackBreaks) {
        if (export_name == "Record" && breaks == SetBackBreaks::thrice)
            continue;
        for (std::size_t p = 0; p < path_count; ++p, ++row) {
            const Sound sound = sounds[row % std::size(sounds)];
            const Place place = row % 3 == 0 ? Place::picture : row % 3 == 1 ? Place::group : Place::cut;
            recordings.emplace_back(kBase, sound, 150, 75, true);
            const Recording& rec = recordings.back();
            const ResumePath& path = kResumePaths[p];
            SCOPED_TRACE(testing::Message() << name_of(breaks) << "; " << path.name << "; sound "
                                            << static_cast<int>(sound) << "; place " << static_cast<int>(place));
            const std::vector<SessionEnd> ends = set_back_sessions(rec, sound != Sound::none, place, breaks);
            const std::vector<Session> sessions = sessions_on(path, ends);
            const ResumedRun got = bench.run(rec, sessions, by_index);
            ASSERT_FALSE(HasFatalFailure());
            expect_every_frame_once(got, rec, export_name, sessions);
            EXPECT_EQ(got.asked, asked_of(rec, ends, kBase));
        }
    }
}

// The same from a device that numbers each session anew (from 1, in the
// order it sends them): its resend from the later of the two key pictures
// comes with the numbers the earlier stretch was written with. Over the
// still scene the marks of the two stretches are alike too, so nothing
// tells the resend from one from the earlier stretch: it is followed there,
// nothing is written twice, the file holds what the first session wrote,
// in order, and is not whole (293, 290, kept under its partial name). Over
// a scene that changes, its clock set back the same way, the marks tell:
// every frame once, reported whole. Before, the resend was not known at all
// (its numbers were not those written): its frames were passed over and the
// file was not whole either way.
TEST_P(EachDownloadExport, AResendNumberedAnewFromTheLaterOfTwoStretchesIsWholeWhereTheMarksTellIt)
{
    wj_timing().service_retry_ms = 1;
    wj_timing().service_inner_wait_ms = 20;
    const std::string export_name = GetParam().name;
    ResumeBench bench(GetParam(), m_dir);
    const std::size_t path_count = resume_path_count();
    const Sound sounds[] = {Sound::none, Sound::before, Sound::after};
    Serving anew;
    anew.by_key_index = true;
    anew.numbered_anew = true;
    std::list<Recording> recordings;
    std::size_t row = 0;
    for (const bool still : {true, false})
        for (const SetBackBreaks breaks : kSetBackBreaks) {
            if (export_name == "Record" && breaks == SetBackBreaks::thrice)
                continue;
            for (std::size_t p = 0; p < path_count; ++p, ++row) {
                const Sound sound = sounds[row % std::size(sounds)];
                const Place place = row % 3 == 0 ? Place::picture : row % 3 == 1 ? Place::group : Place::cut;
                recordings.emplace_back(kBase, sound, 150, 75, still);
                const Recording& rec = recordings.back();
                const ResumePath& path = kResumePaths[p];
                SCOPED_TRACE(testing::Message() << (still ? "a still scene; " : "a changing scene; ") << name_of(breaks)
                                                << "; " << path.name << "; sound " << static_cast<int>(sound)
                                                << "; place " << static_cast<int>(place));
                const std::vector<SessionEnd> ends = set_back_sessions(rec, sound != Sound::none, place, breaks);
                const std::vector<Session> sessions = sessions_on(path, ends);
                const ResumedRun got = bench.run(rec, sessions, anew);
                ASSERT_FALSE(HasFatalFailure());
                if (!still) {
                    expect_every_frame_once(got, rec, export_name, sessions, true);
                } else {
                    EXPECT_EQ(got.ends, (std::vector<unsigned>{293, 290}));
                    EXPECT_EQ(got.files, std::vector<std::string>{"x.partial.wf"});
                    const std::vector<Bytes> first(rec.frames.begin(), rec.frames.begin() + ends[0].last + 1);
                    EXPECT_TRUE(unnumbered(got.frames) == unnumbered(first))
                        << got.frames.size() << " frames, " << first.size() << " before the first break";
                    EXPECT_EQ(got.faults, std::vector<std::string>{});
                }
                // Still, nothing is written after the first break: every
                // resume asks from where the first one did.
                std::vector<uint64_t> asked =
                    asked_of(rec, still ? std::vector<SessionEnd>{ends[0], ends.back()} : ends, kBase);
                asked.resize(ends.size(), asked.back());
                EXPECT_EQ(got.asked, asked);
            }
        }
}

// A device that does not send again what was written when a download is
// resumed, but goes on from a later frame (ten pictures after the break,
// whatever second was asked for): frames are missing between, so the file
// is not whole. No 291 comes for it, its frames up to the break are kept
// under its partial name (those after the gap are passed over: they could
// not follow in order), and the download ends with 293 and 290, on each
// path and with each kind of sound. Before, the frames after the gap were
// written on and the file was reported whole.
TEST_P(EachDownloadExport, AResendFromAfterWhatWasWrittenLeavesTheFileNotWhole)
{
    wj_timing().service_retry_ms = 1;
    wj_timing().service_inner_wait_ms = 20;
    ResumeBench bench(GetParam(), m_dir);
    const std::size_t path_count = resume_path_count();
    std::list<Recording> recordings;
    for (std::size_t p = 0; p < path_count; ++p)
        for (const RecordingKind& kind : kRecordings) {
            recordings.emplace_back(kBase, kind.sound);
            const Recording& rec = recordings.back();
            const ResumePath& path = kResumePaths[p];
            SCOPED_TRACE(testing::Message() << path.name << "; " << kind.name);
            const std::size_t last = rec.pictures[40] + (kind.sound != Sound::none ? 1 : 0);
            const std::vector<Session> sessions =
                sessions_on(path, {{last, false, false}, {rec.frames.size() - 1, false, true}});
            Serving gap;
            gap.resend_from = rec.pictures[51];
            const ResumedRun got = bench.run(rec, sessions, gap);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_EQ(got.ends, (std::vector<unsigned>{293, 290}));
            EXPECT_EQ(got.files, std::vector<std::string>{"x.partial.wf"});
            EXPECT_TRUE(got.frames == std::vector<Bytes>(rec.frames.begin(), rec.frames.begin() + last + 1))
                << runs_of(got.frames);
            EXPECT_EQ(got.faults, std::vector<std::string>{});
        }
}

// A recording without pictures (sound alone), broken once or twice, on
// each path: each resume asks from the begin, as no key picture was
// written; a record file begins at its first 'I' frame, so the file holds
// none of the frames: it is not whole, the download ends with 294 and 290
// and leaves no file. Before, the download by file and by time waited for
// a key frame that never came and said the device had no data (292), and
// the record download reported an empty file whole (291).
TEST_P(EachDownloadExport, ARecordingWithoutPicturesIsNotReportedWholeNorWithoutData)
{
    wj_timing().service_retry_ms = 1;
    wj_timing().service_inner_wait_ms = 20;
    ResumeBench bench(GetParam(), m_dir);
    const std::size_t path_count = resume_path_count();
    const Recording rec = Recording::sound_only(kBase, 150);
    for (std::size_t p = 0; p < path_count; ++p)
        for (const std::size_t breaks : {1, 2}) {
            const ResumePath& path = kResumePaths[p];
            SCOPED_TRACE(testing::Message() << path.name << "; broken " << breaks << " times");
            std::vector<SessionEnd> ends = {{59, p % 2 == 1, false}};
            if (breaks == 2)
                ends.push_back({109, false, false});
            ends.push_back({rec.frames.size() - 1, false, true});
            const ResumedRun got = bench.run(rec, sessions_on(path, ends));
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_EQ(got.ends, (std::vector<unsigned>{294, 290}));
            EXPECT_EQ(got.files, std::vector<std::string>{});
            EXPECT_EQ(got.faults, std::vector<std::string>{});
            EXPECT_EQ(got.asked, asked_of(rec, ends, kBase)) << "from the begin";
        }
}

// What a device sends besides its recording: one frame twice in a row (in
// the session that breaks, and again in the resumed one), each session's
// frames twice over (it answered its request twice), or a picture stamped
// two seconds before the frames before it (sent late), the first new
// frame after the break. The file holds each frame of the recording once,
// in order, and is reported whole, on each path and with each kind of
// sound. Before, the frame sent twice and the second sending were written
// again, and the late picture after the break was lost.
TEST_P(EachDownloadExport, AFrameOrAStreamSentTwiceOrALateFrameIsWrittenOnce)
{
    wj_timing().service_retry_ms = 1;
    wj_timing().service_inner_wait_ms = 20;
    const std::string export_name = GetParam().name;
    ResumeBench bench(GetParam(), m_dir);
    const std::size_t path_count = resume_path_count();
    enum class Extra { frame_twice, stream_twice, late_frame };
    const struct {
        const char* name;
        Extra extra;
    } rows[] = {{"a picture sent twice in a row", Extra::frame_twice},
                {"each session sent twice over", Extra::stream_twice},
                {"a late picture first after the break", Extra::late_frame}};
    std::list<Recording> recordings;
    std::size_t n = 0;
    for (const auto& row : rows)
        for (std::size_t p = 0; p < path_count; ++p, ++n) {
            const RecordingKind& kind = kRecordings[n % std::size(kRecordings)];
            recordings.emplace_back(kBase, kind.sound);
            Recording& rec = recordings.back();
            const ResumePath& path = kResumePaths[p];
            SCOPED_TRACE(testing::Message() << row.name << "; " << path.name << "; " << kind.name);
            const bool with_sound = kind.sound != Sound::none;
            std::size_t last = rec.pictures[40] + (with_sound ? 1 : 0);
            Serving how;
            if (row.extra == Extra::frame_twice) {
                how.frame_twice = rec.pictures[30];
            } else if (row.extra == Extra::stream_twice) {
                how.stream_twice = true;
            } else {
                // Picture 46 two seconds early; the break comes right before it.
                const std::size_t late = rec.pictures[45];
                Bytes& f = rec.frames[late];
                f = wjfake::make_frame(static_cast<char>(f[4]), get32(&f[8]), rec.time_of(late) - 2000000,
                                       get32(&f[12]));
                last = late - 1;
            }
            const std::vector<Session> sessions =
                sessions_on(path, {{last, false, false}, {rec.frames.size() - 1, false, true}});
            const ResumedRun got = bench.run(rec, sessions, how);
            ASSERT_FALSE(HasFatalFailure());
            expect_every_frame_once(got, rec, export_name, sessions);
        }
}
