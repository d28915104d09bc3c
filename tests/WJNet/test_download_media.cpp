// Real H.264 recordings downloaded from the fake binary device into AVI,
// MP4 and private files: read back through the record-file readers, and
// the AVI and MP4 files taken by ffprobe as ordinary files; onto a disk
// that fills up at the file's last bytes, none of them is called whole.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "FakeBinaryDevice.h"
#include "FileSizeLimit.h"
#include "FrameBuilder.h"
#include "NetStartedTest.h"
#include "ServiceTestUtil.h"
#include "TestUtil.h"
#include "WJNet.h"
#include "HttpAPI/Net/src/io/io_service_pool.h"

using namespace wjsvc_test;
using wjfake::BinaryMessage;
using wjfake::FakeBinaryConfig;
using wjfake::FakeBinaryDevice;

namespace {

struct Sink {
    Recorder statuses;
    static void ex(unsigned code, unsigned value, unsigned index, void* self)
    {
        static_cast<Sink*>(self)->statuses.add(code, value, index);
    }
};

class DownloadMedia : public NetStartedTest {};

long long size_of(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::vector<Bytes> fixture_frames(std::size_t n)
{
    wjkit::StreamPlan plan;
    plan.start_us = 1797206398ull * 1000000ull;
    std::vector<Bytes> frames = wjkit::VideoFramesOf(wjkit::FixturePath("h264.h264"), plan);
    if (frames.size() > n)
        frames.resize(n);
    return frames;
}

}  // namespace

TEST_F(DownloadMedia, RealRecordingsReadBackAndOtherToolsTakeThem)
{
    const std::vector<Bytes> frames = fixture_frames(30);
    ASSERT_EQ(frames.size(), 30u);
    FakeBinaryConfig cfg;
    cfg.after_reply = [&](const BinaryMessage&, FakeBinaryDevice& d) {
        for (int file = 0; file < 3; ++file) {
            for (const Bytes& f : frames)
                d.send_packets(f, get32(&f[8]));
            d.send_control_packet(3);
        }
    };
    FakeBinaryDevice fake(cfg);
    auto dev = logged_in_device(fake.port());
    const std::vector<std::string> paths = {m_dir.file("r.avi"), m_dir.file("r.mp4"), m_dir.file("r.wf")};
    std::vector<RecordDetailRsp> entries(3);
    std::vector<DownloadFileInfo> files(3);
    for (int i = 0; i < 3; ++i) {
        entries[i].struct_size = 28;
        std::snprintf(files[i].name, sizeof(files[i].name), "%s", paths[i].c_str());
    }
    Sink sink;
    WJNetDownloadRecordParamEx p{};
    p.records = entries.data();
    p.files = files.data();
    p.count = 3;
    p.callback = &Sink::ex;
    p.user = &sink;
    void* d = WJNetStartDownloadRecordEx(dev.get(), &p);
    ASSERT_TRUE(sink.statuses.wait_code(290));
    WJNetStopDownloadRecord(&d);
    EXPECT_EQ(sink.statuses.codes(), (std::vector<unsigned>{291, 291, 291, 290}));

    std::string types;
    for (const Bytes& f : frames)
        types += static_cast<char>(f[4]);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const std::vector<Bytes> back = read_back(path);
        std::string back_types;
        for (const Bytes& f : back)
            back_types += static_cast<char>(f[4]);
        EXPECT_EQ(back_types, types);
        if (path.size() > 3 && path.compare(path.size() - 3, 3, ".wf") == 0) {
            EXPECT_EQ(back, frames);
            continue;
        }
        const std::string probe = wjkit::CommandOutput(
            "ffprobe -v error -show_entries stream=codec_name,width,height -of default=nw=1 '" + path + "'");
        EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
        EXPECT_NE(probe.find("width=320"), std::string::npos) << probe;
        EXPECT_NE(probe.find("height=240"), std::string::npos) << probe;
        std::string flags = wjkit::CommandOutput(
            "ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 '" + path + "'");
        std::string expected;
        for (const Bytes& f : frames)
            expected += f[4] == 'I' ? "K_\n" : "__\n";
        EXPECT_EQ(flags, expected);
        EXPECT_EQ(wjkit::CommandOutput("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1"), "");
    }
}

// A disk with room for every frame of a file but not for its last bytes
// (the private file's index and head, the AVI index, the MP4 tables with
// the frames still buffered): both downloads end with 294 and 290, never
// 291, and the file is kept only under its partial name. The same frames
// written without a limit make the whole file whose size sets the room.
TEST_F(DownloadMedia, AFileThatCannotBeFinishedOnAFullDiskIsNeverCalledWhole)
{
    const std::vector<Bytes> frames = fixture_frames(30);
    ASSERT_EQ(frames.size(), 30u);
    FakeBinaryConfig cfg;
    cfg.after_reply = [&](const BinaryMessage&, FakeBinaryDevice& d) {
        for (const Bytes& f : frames)
            d.send_packets(f, get32(&f[8]));
        d.send_control_packet(3);
    };
    FakeBinaryDevice fake(cfg);
    auto dev = logged_in_device(fake.port());
    for (const char* ext : {"wf", "avi", "mp4"}) {
        for (const bool per_entry : {false, true}) {
            SCOPED_TRACE(testing::Message() << ext << (per_entry ? " by file" : " over the private protocol"));
            const std::string whole = m_dir.file(std::string("whole.") + ext);
            ASSERT_TRUE(wjkit::WriteRecording(whole, frames));
            const long long size = size_of(whole);
            const std::string name = m_dir.file(std::string(per_entry ? "f." : "d.") + ext);
            Sink sink;
            {
                wjkit::FileSizeLimit full(static_cast<rlim_t>(size - 1));
                ASSERT_TRUE(full.active());
                void* d = nullptr;
                if (per_entry) {
                    NewRecordDetailRsp e{};
                    e.struct_size = 48;
                    const std::vector<char> names = names_of({name});
                    const WJNetDownloadByFileParam p = by_file(&e, 1, names, &Sink::ex, &sink);
                    d = WJNetStartDownloadByFile(dev.get(), &p);
                    ASSERT_NE(d, nullptr);
                    ASSERT_TRUE(sink.statuses.wait_code(290));
                    WJNetStopDownloadFile(&d);
                } else {
                    RecordDetailRsp e{};
                    e.struct_size = 28;
                    DownloadFileInfo file{};
                    std::snprintf(file.name, sizeof(file.name), "%s", name.c_str());
                    const WJNetDownloadRecordParamEx p{0, &e, &file, 1, 0, 0, &Sink::ex, &sink};
                    d = WJNetStartDownloadRecordEx(dev.get(), &p);
                    ASSERT_NE(d, nullptr);
                    ASSERT_TRUE(sink.statuses.wait_code(290));
                    WJNetStopDownloadRecord(&d);
                }
            }
            EXPECT_EQ(ends_of(sink.statuses), (std::vector<unsigned>{294, 290}));
            EXPECT_FALSE(wjnet_test::file_exists(name)) << "nothing under the name of a whole file";
            EXPECT_GT(size_of(CBaseRecordFile::PartialPath(name)), 0) << "the frames kept under the partial name";
        }
    }
}

// An MP4 download stopped on an io thread while its frames come: when the
// stop returns, the file is finished under its partial name, tables and
// all (every frame written reads back, other tools take it), and it is
// the same file once the download's end has followed. Before, the stop
// returned with "x.mp4" still open and without its tables, put aside a
// moment later.
TEST_F(DownloadMedia, AnMp4StoppedOnAnIoThreadIsFinishedWhenTheStopReturns)
{
    const std::vector<Bytes> frames = fixture_frames(30);
    ASSERT_EQ(frames.size(), 30u);
    FakeBinaryConfig cfg;
    cfg.after_reply = [&](const BinaryMessage&, FakeBinaryDevice& d) {
        for (std::size_t i = 0; i < 20; ++i)
            d.send_packets(frames[i], get32(&frames[i][8]));
    };
    FakeBinaryDevice fake(cfg);
    auto dev = logged_in_device(fake.port());
    const std::string name = m_dir.file("x.mp4");
    struct Taken {
        wjkit::Recorder<int> frames;
        static int frame(const void*, unsigned, void* self)
        {
            static_cast<Taken*>(self)->frames.push(0);
            return 1;
        }
    } taken;
    NewRecordDetailRsp e{};
    e.struct_size = 48;
    const std::vector<char> names = names_of({name});
    WJNetDownloadByFileParam p = by_file(&e, 1, names, nullptr, nullptr);
    p.frame_callback = &Taken::frame;
    p.user = &taken;
    void* d = WJNetStartDownloadByFile(dev.get(), &p);
    ASSERT_NE(d, nullptr);
    // Each frame's callback comes before it is written: 19 are written.
    ASSERT_TRUE(taken.frames.wait_count(20));
    struct AtReturn {
        void* handle;
        bool name_taken;      // a file under the name asked for
        std::string partial;  // the partial file's bytes
    };
    std::promise<AtReturn> stopped;
    wj::io_service_pool::instance().at(0).post([&] {
        const int before = WJNetStopsWaitOnIoThreads(1);  // the last frame's callback may be on its way out
        void* h = d;
        WJNetStopDownloadFile(&h);
        WJNetStopsWaitOnIoThreads(before);
        stopped.set_value(
            {h, wjnet_test::file_exists(name), wjnet_test::read_file(CBaseRecordFile::PartialPath(name))});
    });
    std::future<AtReturn> left = stopped.get_future();
    ASSERT_EQ(left.wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)), std::future_status::ready);
    const AtReturn at_return = left.get();
    ASSERT_EQ(at_return.handle, nullptr);
    EXPECT_FALSE(at_return.name_taken) << "x.mp4 as the stop returned";
    // The partial file as the stop left it, read and probed as it was then.
    const std::string copy = m_dir.file("as_returned.mp4");
    wjnet_test::write_file(copy, at_return.partial);
    const std::vector<Bytes> back = read_back(copy);
    EXPECT_GE(back.size(), 19u);
    EXPECT_LE(back.size(), 20u);
    for (std::size_t i = 0; i < back.size(); ++i)
        EXPECT_EQ(back[i][4], frames[i][4]) << "frame " << i;
    EXPECT_EQ(wjkit::CommandOutput("ffmpeg -nostdin -v error -i '" + copy + "' -f null - 2>&1"), "");
    EXPECT_TRUE(fake.wait_client_closes(1));
    EXPECT_TRUE(wjnet_test::pool_idle());
    EXPECT_FALSE(wjnet_test::file_exists(name));
    EXPECT_TRUE(wjnet_test::read_file(CBaseRecordFile::PartialPath(name)) == at_return.partial)
        << "the file changed after the stop";
}
