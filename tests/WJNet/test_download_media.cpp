// Real H.264 recordings downloaded from the fake binary device into AVI,
// MP4 and private files: read back through the record-file readers, and
// the AVI and MP4 files taken by ffprobe as ordinary files.
#include <gtest/gtest.h>

#include <cstdio>

#include "FakeBinaryDevice.h"
#include "FrameBuilder.h"
#include "NetStartedTest.h"
#include "ServiceTestUtil.h"
#include "TestUtil.h"
#include "WJNet.h"

using namespace wjsvc_test;
using wjfake::BinaryMessage;
using wjfake::FakeBinaryConfig;
using wjfake::FakeBinaryDevice;

namespace {

std::string run(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return "popen failed";
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

struct Sink {
    Recorder statuses;
    static void ex(unsigned code, unsigned value, unsigned index, void* self)
    {
        static_cast<Sink*>(self)->statuses.add(code, value, index);
    }
};

class DownloadMedia : public NetStartedTest {};

}  // namespace

TEST_F(DownloadMedia, RealRecordingsReadBackAndOtherToolsTakeThem)
{
    wjkit::StreamPlan plan;
    plan.start_us = 1797206398ull * 1000000ull;
    std::vector<Bytes> frames = wjkit::VideoFramesOf(wjkit::FixturePath("h264.h264"), plan);
    ASSERT_GE(frames.size(), 30u);
    frames.resize(30);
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
        const std::string probe =
            run("ffprobe -v error -show_entries stream=codec_name,width,height -of default=nw=1 '" + path + "'");
        EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
        EXPECT_NE(probe.find("width=320"), std::string::npos) << probe;
        EXPECT_NE(probe.find("height=240"), std::string::npos) << probe;
        std::string flags =
            run("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 '" + path + "'");
        std::string expected;
        for (const Bytes& f : frames)
            expected += f[4] == 'I' ? "K_\n" : "__\n";
        EXPECT_EQ(flags, expected);
        EXPECT_EQ(run("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1"), "");
    }
}
