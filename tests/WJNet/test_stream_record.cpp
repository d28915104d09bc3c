// The remote playback and download stream clients against the fake media
// device: the time range and speed of the open request, flow control, the
// leading control frame, the end notices, a replaced client that continues
// exactly after the last delivered frame, and downloads written into record
// files that read back frame for frame, with their progress; a download
// replaced after breaks at each kind of place in recordings with sound,
// or after the device's clock was set back (over a still scene too, sent
// again from the later of two stretches alike), holds every frame once; a
// download stopped before the device ended its data, whose file cannot be
// written, or whose resend leaves a gap, leaves no file that looks whole.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "BaseRecordFile.h"
#include "FileSizeLimit.h"
#include "FrameBuilder.h"
#include "ResumeTestUtil.h"
#include "ServiceTestUtil.h"
#include "StreamTestUtil.h"
#include "HttpAPI/Net/src/io/wj_net_init.h"

namespace {

using namespace wjstream_test;
using wjfake::FakeMediaDevice;
using wjfake::FakeStreamConn;
using wjfake::StreamMessage;

constexpr uint64_t kBase = 1614834367ull * 1000000;  // 2021-03-04 05:06:07 UTC

// What a download whose client is replaced after each break came to: the
// frames delivered, the file written, where each connection asked from,
// and what the stop said.
struct ReplacedRun {
    std::vector<Bytes> delivered;
    std::vector<Bytes> file;
    bool partial = false;  // the file was kept under its partial name only
    std::vector<uint64_t> asked;
    int stopped = 0;
    bool served = true;  // every session was served as planned
};

// A replaced download that delivered every frame of rec once and in order,
// frame by frame as the device sent them, and wrote them all to its file,
// which the stop said was whole.
void expect_every_frame_once(const ReplacedRun& got, const wjresume_test::Recording& rec)
{
    EXPECT_EQ(got.stopped, 0);
    EXPECT_EQ(wjresume_test::runs_of(got.delivered), "1-" + std::to_string(rec.frames.size()))
        << "every frame once, in order";
    EXPECT_TRUE(got.delivered == rec.frames) << "frame by frame as the device sent them";
    EXPECT_TRUE(got.file == rec.frames) << "the file too";
    EXPECT_FALSE(got.partial);
}

class RecordStream : public StreamFixture {
protected:
    static Json::Value range(const char* begin = "2021-03-04 05:06:07", const char* end = "2021-03-04 06:00:00")
    {
        Json::Value extra(Json::objectValue);
        extra["begin time"] = begin;
        extra["end time"] = end;
        extra["record type"] = 7;
        extra["request frame count"] = 200;
        extra["stream type"] = "mobile stream";
        return extra;
    }

    std::string temp_path(const std::string& name) const
    {
        return testing::TempDir() + "stream_" + std::to_string(::getpid()) + "_" + name;
    }

    // Downloads rec by time from kBase, one connection per session, the client
    // replaced after each that breaks; each connection is served from the
    // first frame at or after the second it asks for, or after the first
    // from resend_from, or (by_key_index) from the key picture the device's
    // index of key pictures by time gives for that second; numbered_anew,
    // each connection's frames numbered from 1 in the order sent.
    ReplacedRun replaced_download(const wjresume_test::Recording& rec,
                                  const std::vector<wjresume_test::SessionEnd>& sessions, const std::string& path,
                                  std::size_t resend_from = wjresume_test::Recording::kNever,
                                  bool by_key_index = false, bool numbered_anew = false)
    {
        using namespace wjresume_test;
        ReplacedRun out;
        Sink local;
        std::remove(path.c_str());
        Json::Value extra = range();
        extra["file name"] = path;
        extra["file size"] = Json::UInt64(rec.bytes());
        const wj_net_download_request request = local.download(start_json(device.port(), extra));
        wj_net_handle download = wj_net_start_download_by_time(&request);
        EXPECT_NE(download, nullptr);
        if (!download)
            return out;
        // Each step that fails ends the serving (a failure of the test).
        const auto served = [&out](bool ok) {
            out.served = out.served && ok;
            return out.served;
        };
        for (std::size_t j = 0; j < sessions.size(); ++j) {
            const SessionEnd& s = sessions[j];
            if (j > 0 && !served(move_to_device(download) == 0))
                break;
            auto conn = device.accept();
            StreamMessage open;
            if (!served(conn->open_session(3, &open))) {
                ADD_FAILURE() << conn->error();
                break;
            }
            out.asked.push_back(seconds_of(open));
            const std::size_t from = j == 0                            ? rec.first_at(out.asked.back())
                                     : resend_from != Recording::kNever ? resend_from
                                     : by_key_index                     ? rec.key_at(out.asked.back())
                                                                        : rec.first_at(out.asked.back());
            const auto as_sent = [&](std::size_t i) {
                return numbered_anew ? rec.numbered_anew(i, from) : rec.frames[i];
            };
            for (std::size_t i = from; i <= s.last && served(conn->send_frame(as_sent(i))); ++i) {
            }
            if (s.data_end) {
                served(conn->send_simple(7) && local.wait_status("file net end"));
                break;
            }
            if (s.cut) {
                Json::Value head(Json::objectValue);
                head["msg_type"] = 8;
                Bytes message = conn->pack(head, Json::Value(Json::objectValue), as_sent(s.last + 1));
                message.resize(message.size() / 2);
                served(conn->send_raw(message));
            }
            // The client has taken all it will of this connection.
            conn->close();
            if (!served(local.wait_status("network closed", static_cast<int>(j + 1))))
                break;
        }
        EXPECT_TRUE(out.served) << "the device could not serve every session";
        out.stopped = wj_net_stop_download(download);
        out.delivered = local.frames();
        const std::string partial = path.substr(0, path.rfind('.')) + ".partial.wf";
        out.partial = !wjnet_test::file_exists(path) && wjnet_test::file_exists(partial);
        out.file = wjsvc_test::read_back(out.partial ? partial : path);
        std::remove(path.c_str());
        std::remove(partial.c_str());
        return out;
    }
};

TEST_F(RecordStream, PlaybackOpenRequestCarriesRangeAndSpeed)
{
    struct Row {
        int speed;
        const char* start_time;
        const char* end_time;
    };
    for (const Row& row : {Row{0, "05:06:07", "06:00:00"}, Row{-1, "00:00:00", "05:06:07"}, Row{3, "05:06:07", "06:00:00"}}) {
        SCOPED_TRACE(row.speed);
        Json::Value extra = range();
        extra["speed control"] = row.speed;
        Sink local;
        const wj_net_playback_request request = local.playback(start_json(device.port(), extra));
        wj_net_handle play = wj_net_start_remote_playback(&request);
        ASSERT_NE(play, nullptr);
        auto conn = device.accept();
        StreamMessage open;
        ASSERT_TRUE(conn->open_session(2, &open)) << conn->error();
        EXPECT_EQ(open.body["start_date"].asString(), "03/04/2021");
        EXPECT_EQ(open.body["end_date"].asString(), "03/04/2021");
        EXPECT_EQ(open.body["start_time"].asString(), row.start_time);
        EXPECT_EQ(open.body["end_time"].asString(), row.end_time);
        EXPECT_EQ(open.body["play_speed"].asInt(), row.speed);
        EXPECT_EQ(open.body["need_frame_num"].asInt(), 200);
        EXPECT_EQ(open.body["record_type"].asUInt(), 7u);
        EXPECT_EQ(open.body["stream_mode"].asString(), "Mobilestream");
        EXPECT_EQ(open.body["channel"].asInt(), 1);
        EXPECT_EQ(wj_net_stop_playback(play), 0);
    }
    // A date written with slashes fails the start.
    const wj_net_playback_request bad = sink.playback(start_json(device.port(), range("2021/03/04 05:06:07")));
    EXPECT_EQ(wj_net_start_remote_playback(&bad), nullptr);
}

TEST_F(RecordStream, PlaybackAsksForMoreUnlessTheConsumerRefused)
{
    const wj_net_playback_request request = sink.playback(start_json(device.port(), range()));
    wj_net_handle play = wj_net_start_remote_playback(&request);
    ASSERT_NE(play, nullptr);
    auto conn = device.accept();
    ASSERT_TRUE(conn->open_session(2));
    StreamMessage msg;

    // A willing consumer: every batch end brings a request at once.
    ASSERT_TRUE(conn->send_frame(wjfake::make_frame('I', 1, kBase, 100)));
    ASSERT_TRUE(conn->send_simple(4));
    ASSERT_TRUE(conn->read_until(5, msg)) << conn->error();
    EXPECT_EQ(msg.body["check_id"].asString(), "chk-1");

    // A refusing consumer: no request until the owner asks.
    sink.set_refuse(true);
    ASSERT_TRUE(conn->send_frame(wjfake::make_frame('P', 2, kBase + 40000, 100)));
    ASSERT_TRUE(conn->send_simple(4));
    ASSERT_TRUE(conn->send_simple(7));  // handled after the batch end
    ASSERT_TRUE(sink.wait_status("file net end"));
    EXPECT_FALSE(readable_now(conn->fd()));
    EXPECT_EQ(wj_net_remote_playback_request_more(play, 0), 0);
    ASSERT_TRUE(conn->read_until(5, msg));

    // A request made before the batch end is kept for it.
    sink.set_refuse(false);
    ASSERT_TRUE(conn->send_frame(wjfake::make_frame('P', 3, kBase + 80000, 100)));
    ASSERT_TRUE(sink.wait_frames(3));
    EXPECT_EQ(wj_net_remote_playback_request_more(play, 0), 0);
    ASSERT_TRUE(conn->send_simple(4));
    ASSERT_TRUE(conn->read_until(5, msg));

    EXPECT_EQ(sink.ends(), 1);
    EXPECT_EQ(wj_net_pause_remote_playback(play), 0);
    EXPECT_EQ(wj_net_remote_playback_request_more(play, 0), -1);
    EXPECT_EQ(wj_net_remote_playback_request_more(nullptr, 0), -5);
    EXPECT_EQ(wj_net_stop_playback(play), -1);  // paused: nothing to stop, freed all the same
}

TEST_F(RecordStream, EndNoticesAndTheLeadingControlFrame)
{
    const wj_net_playback_request request = sink.playback(start_json(device.port(), range()), 1, 1);
    wj_net_handle play = wj_net_start_remote_playback(&request);
    ASSERT_NE(play, nullptr);
    auto conn = device.accept();
    ASSERT_TRUE(conn->open_session(2));
    Bytes first = wjfake::make_frame('I', 9, kBase, 100);
    first[7] = 0xFF;  // flags: only bits 0 and 7 pass into the control frame
    ASSERT_TRUE(conn->send_frame(first));
    ASSERT_TRUE(conn->send_frame(wjfake::make_frame('P', 10, kBase + 40000, 100)));
    ASSERT_TRUE(sink.wait_frames(3));
    const std::vector<Bytes> controls = sink.controls();
    ASSERT_EQ(controls.size(), 1u);  // one per start
    __WJ_FRAME_S__ control;
    std::memcpy(&control, controls[0].data(), sizeof(control));
    EXPECT_TRUE(wj_frame_has_magic(&control));
    EXPECT_EQ(control.FrameType, 'I');
    EXPECT_EQ(control.Flags, 0x81);
    EXPECT_EQ(control.FrameNo, 0u);
    EXPECT_EQ(control.FrameSize, 0u);
    EXPECT_EQ(control.Time, 0u);
    EXPECT_EQ(sink.frames()[1], first);

    ASSERT_TRUE(conn->send_simple(6));
    ASSERT_TRUE(sink.wait_status("record no data"));
    ASSERT_TRUE(conn->send_simple(7));
    ASSERT_TRUE(sink.wait_status("file net end"));
    EXPECT_TRUE(sink.wait_ends(2));  // each end notice hands (null, 0) on
    EXPECT_EQ(sink.count("network closed"), 0);  // the owner decides
    EXPECT_EQ(wj_net_stop_playback(play), 0);
}

TEST_F(RecordStream, AReplacedPlaybackClientContinuesAfterTheLastFrame)
{
    const wj_net_playback_request request = sink.playback(start_json(device.port(), range()));
    wj_net_handle play = wj_net_start_remote_playback(&request);
    ASSERT_NE(play, nullptr);
    // The play engine asks for more from its own thread all the while.
    std::atomic<bool> done{false};
    std::thread engine([&] {
        while (!done)
            wj_net_remote_playback_request_more(play, 0);
    });
    auto conn = device.accept();
    ASSERT_TRUE(conn->open_session(2));
    const auto frame = [](char type, uint32_t n) { return wjfake::make_frame(type, n, kBase + n * 1000000ull, 64); };
    for (uint32_t n = 1; n <= 5; ++n)
        ASSERT_TRUE(conn->send_frame(frame(n == 1 || n == 4 ? 'I' : 'P', n)));
    ASSERT_TRUE(sink.wait_frames(5));
    sink.clear_frames();

    EXPECT_EQ(move_to_device(play), 0);
    auto fresh = device.accept();
    StreamMessage open;
    ASSERT_TRUE(fresh->open_session(2, &open)) << fresh->error();
    // From the last key frame (number 4, 4 s after the start).
    EXPECT_EQ(open.body["start_time"].asString(), "05:06:11");
    EXPECT_EQ(open.body["start_date"].asString(), "03/04/2021");
    for (const Bytes& f : {frame('P', 3), frame('I', 4), frame('P', 5), frame('P', 6), frame('V', 6), frame('P', 7)})
        ASSERT_TRUE(fresh->send_frame(f));
    ASSERT_TRUE(sink.wait_frames(2));
    ASSERT_TRUE(fresh->send_simple(7));
    ASSERT_TRUE(sink.wait_status("file net end"));
    done = true;
    engine.join();
    const std::vector<Bytes> expected = {frame('V', 6), frame('P', 7)};
    EXPECT_EQ(sink.frames(), expected);
    EXPECT_EQ(wj_net_stop_playback(play), 0);
}

using wjsvc_test::read_back;

TEST_F(RecordStream, DownloadWritesARecordFileThatReadsBackFrameForFrame)
{
    std::vector<Bytes> frames;
    uint64_t total = 0;
    for (uint32_t n = 1; n <= 8; ++n) {
        frames.push_back(wjfake::make_frame(n % 4 == 1 ? 'I' : 'P', n, kBase + n * 40000, 1000 + n * 100));
        total += frames.back().size();
    }
    const std::string path = temp_path("download.wf");
    std::remove(path.c_str());
    Json::Value extra = range();
    extra["file name"] = path;
    extra["file size"] = Json::UInt64(total - frames.back().size());  // the last frame goes beyond
    extra["max single file size"] = 1024;
    const wj_net_download_request request = sink.download(start_json(device.port(), extra));
    wj_net_handle download = wj_net_start_download_by_time(&request);
    ASSERT_NE(download, nullptr);
    auto conn = device.accept();
    StreamMessage open;
    ASSERT_TRUE(conn->open_session(3, &open));
    EXPECT_FALSE(open.body.isMember("disk_event_id"));
    EXPECT_EQ(open.body["stream_mode"].asString(), "Mobilestream");
    for (std::size_t i = 0; i < frames.size(); ++i)
        ASSERT_TRUE(conn->send_frame(frames[i], i % 2 ? 48 : 0));
    ASSERT_TRUE(sink.wait_frames(frames.size()));
    ASSERT_TRUE(sink.wait_status("download percent"));
    // The device ends the data: the file is whole.
    ASSERT_TRUE(conn->send_simple(7));
    ASSERT_TRUE(sink.wait_status("file net end"));
    EXPECT_EQ(wj_net_stop_download(download), 0);

    EXPECT_EQ(read_back(path), frames);
    // Percentages rise, and 100 comes exactly once although more bytes came.
    int hundreds = 0;
    int last = -1;
    for (const std::string& s : sink.statuses()) {
        if (s.find("download percent") == std::string::npos)
            continue;
        Json::Value v;
        ASSERT_TRUE(Json::Reader().parse(s, v)) << s;
        const int percent = v["percent"].asInt();
        EXPECT_GT(percent, last);
        EXPECT_LE(percent, 100);
        last = percent;
        hundreds += percent == 100;
    }
    EXPECT_EQ(hundreds, 1);
    std::remove(path.c_str());
}

TEST_F(RecordStream, DownloadWithoutAnExtensionOrRefusedFramesWritesNothing)
{
    // A name without a dot cannot be written: the frames are lost, which
    // the stop's result and the status "download store fail" say; frames
    // the caller refuses are no loss.
    struct Row {
        const char* name;
        bool refuse;
        int stopped;
    };
    for (const Row& row : {Row{"nodot", false, wj_net_download_not_whole}, Row{"refused.wf", true, 0}}) {
        SCOPED_TRACE(row.name);
        Sink local;
        local.set_refuse(row.refuse);
        const std::string path = temp_path(row.name);
        std::remove(path.c_str());
        const Bytes frame = wjfake::make_frame('I', 1, kBase, 400);
        Json::Value extra = range();
        extra["file name"] = path;
        extra["file size"] = Json::UInt64(frame.size() * 2);
        extra["disk event id"] = 11;
        extra["record id"] = 12;
        const wj_net_download_request request = local.download(start_json(device.port(), extra));
        wj_net_handle download = wj_net_start_download_by_file(&request);
        ASSERT_NE(download, nullptr);
        auto conn = device.accept();
        StreamMessage open;
        ASSERT_TRUE(conn->open_session(3, &open));
        EXPECT_EQ(open.body["disk_event_id"].asUInt(), 11u);
        EXPECT_EQ(open.body["record_id"].asUInt(), 12u);
        ASSERT_TRUE(conn->send_frame(frame));
        ASSERT_TRUE(local.wait_status("download percent"));
        ASSERT_TRUE(conn->send_simple(7));
        ASSERT_TRUE(local.wait_status("file net end"));
        EXPECT_EQ(wj_net_stop_download(download), row.stopped);
        EXPECT_EQ(local.count("download store fail"), row.stopped ? 1 : 0);
        EXPECT_FALSE(wjnet_test::file_exists(path));
        bool fifty = false;
        for (const std::string& s : local.statuses())
            fifty |= s == "{\"status\":\"download percent\", \"percent\":50}";
        EXPECT_TRUE(fifty);
    }
    // By file, a size of 0 fails the start.
    Json::Value extra = range();
    extra["file name"] = temp_path("zero.wf");
    const wj_net_download_request zero = sink.download(start_json(device.port(), extra));
    EXPECT_EQ(wj_net_start_download_by_file(&zero), nullptr);
    EXPECT_EQ(wj_net_start_download_by_file(nullptr), nullptr);
    EXPECT_EQ(wj_net_stop_download(nullptr), -5);
}

TEST_F(RecordStream, AReplacedDownloadGoesOnFromASecondBeforeItsLastKeyFrame)
{
    const std::string path = temp_path("resume.wf");
    std::remove(path.c_str());
    Json::Value extra = range();
    extra["file name"] = path;
    extra["file size"] = 100000;
    const wj_net_download_request request = sink.download(start_json(device.port(), extra));
    wj_net_handle download = wj_net_start_download_by_time(&request);
    ASSERT_NE(download, nullptr);
    auto conn = device.accept();
    ASSERT_TRUE(conn->open_session(3));
    const auto frame = [](char type, uint32_t n) { return wjfake::make_frame(type, n, kBase + n * 1000000ull, 64); };
    for (uint32_t n = 1; n <= 4; ++n)
        ASSERT_TRUE(conn->send_frame(frame(n == 3 ? 'I' : (n == 1 ? 'I' : 'P'), n)));
    ASSERT_TRUE(sink.wait_frames(4));
    sink.clear_frames();

    EXPECT_EQ(move_to_device(download), 0);
    auto fresh = device.accept();
    StreamMessage open;
    ASSERT_TRUE(fresh->open_session(3, &open));
    // The last key frame came 3 s after the start: go on from 2 s after it.
    EXPECT_EQ(open.body["start_time"].asString(), "05:06:09");
    for (const Bytes& f : {frame('I', 3), frame('P', 4), frame('P', 5), frame('I', 6)})
        ASSERT_TRUE(fresh->send_frame(f));
    ASSERT_TRUE(sink.wait_frames(2));
    ASSERT_TRUE(fresh->send_simple(7));
    ASSERT_TRUE(sink.wait_status("file net end"));
    const std::vector<Bytes> expected = {frame('P', 5), frame('I', 6)};
    EXPECT_EQ(sink.frames(), expected);
    EXPECT_EQ(wj_net_stop_download(download), 0);
    std::remove(path.c_str());
}

// A download whose client is replaced after each break goes on after the
// last picture and the last sound frame it delivered, however often it is
// replaced: the frames delivered, and the file written, hold every frame
// the device sent once and in the order sent, and each new connection
// asks from one second before the last key frame delivered. Each
// recording meets each break point, the break count taking turns. Before,
// the sound sent again after the last picture delivered was dropped until
// a later picture came (also sound stamped after that picture), and a
// client replaced a second time after a connection that delivered no key
// frame checked nothing and delivered a span again.
TEST_F(RecordStream, AReplacedDownloadGoesOnAfterTheLastPictureAndSoundItDelivered)
{
    using namespace wjresume_test;
    int n = 0;
    for (std::size_t r = 0; r < std::size(kRecordings); ++r) {
        const RecordingKind& kind = kRecordings[r];
        const Recording rec(kBase, kind.sound);
        const bool with_sound = kind.sound != Sound::none;
        for (std::size_t b = 0; b < std::size(kBreakPoints); ++b) {
            const BreakPoint& at = kBreakPoints[b];
            if (at.needs_sound && !with_sound)
                continue;
            const Breaks breaks = kBreakCounts[(r + b) % 3];
            SCOPED_TRACE(testing::Message() << kind.name << "; broken " << at.name << ", " << name_of(breaks));
            const std::vector<SessionEnd> sessions = sessions_of(rec, with_sound, at, breaks);
            const ReplacedRun got =
                replaced_download(rec, sessions, temp_path("resumed" + std::to_string(n++) + ".wf"));
            ASSERT_TRUE(got.served);
            expect_every_frame_once(got, rec);
            EXPECT_EQ(got.asked, asked_of(rec, sessions, kBase)) << "from one second before the last key frame";
        }
    }
}

// The same after the device's clock was set back (pictures 76 to 150 of
// 150 three seconds early, or from the break on, or after it), broken
// once, twice or a third time while the device sends again what was
// delivered: every frame once, in order, in the file too, and each
// connection asks from one second before the earliest picture from the
// last key picture delivered on. Before, the pictures after the break and
// before the time came back (and their sound) were dropped, and the file
// was whole.
TEST_F(RecordStream, AReplacedDownloadWhoseDeviceClockWentBackDeliversEveryFrameOnce)
{
    using namespace wjresume_test;
    int n = 0;
    for (const SetBack& back : kSetBacks)
        for (const SetBackBreaks breaks : kSetBackBreaks) {
            const RecordingKind& kind = kRecordings[n % std::size(kRecordings)];
            const Place place = n % 3 == 0 ? Place::group : n % 3 == 1 ? Place::cut : Place::picture;
            const Recording rec(kBase, kind.sound, 150, back.picture);
            SCOPED_TRACE(testing::Message() << back.name << "; " << name_of(breaks) << "; " << kind.name << "; place "
                                            << static_cast<int>(place));
            const std::vector<SessionEnd> sessions =
                set_back_sessions(rec, kind.sound != Sound::none, place, breaks);
            const ReplacedRun got =
                replaced_download(rec, sessions, temp_path("set_back" + std::to_string(n++) + ".wf"));
            ASSERT_TRUE(got.served);
            expect_every_frame_once(got, rec);
            EXPECT_EQ(got.asked, asked_of(rec, sessions, kBase));
        }
}

// The same over a still scene (each picture the bytes of its place in its
// second, its sound silence) whose clock was set back three seconds at
// picture 76, the device sending again from the later of the two key
// pictures of the second asked for, as one that seeks by its index of key
// pictures by time: every frame once, in order, in the file too. Before,
// the resend was followed along the earlier of the two stretches alike in
// kind, time and bytes, and the pictures after the break (and their sound)
// were dropped as sent again; the stop said the file was whole.
TEST_F(RecordStream, AReplacedDownloadSentAgainFromTheLaterOfTwoStretchesAlikeDeliversEveryFrameOnce)
{
    using namespace wjresume_test;
    const Sound sounds[] = {Sound::none, Sound::before, Sound::after};
    int n = 0;
    for (const SetBackBreaks breaks : kSetBackBreaks)
        for (const Sound sound : sounds) {
            const Place place = n % 3 == 0 ? Place::group : n % 3 == 1 ? Place::cut : Place::picture;
            const Recording rec(kBase, sound, 150, 75, true);
            SCOPED_TRACE(testing::Message() << name_of(breaks) << "; sound " << static_cast<int>(sound) << "; place "
                                            << static_cast<int>(place));
            const std::vector<SessionEnd> sessions = set_back_sessions(rec, sound != Sound::none, place, breaks);
            const ReplacedRun got = replaced_download(rec, sessions, temp_path("alike" + std::to_string(n++) + ".wf"),
                                                      Recording::kNever, true);
            ASSERT_TRUE(got.served);
            expect_every_frame_once(got, rec);
            EXPECT_EQ(got.asked, asked_of(rec, sessions, kBase));
        }
}

// The same from a device that numbers each connection anew (from 1, in the
// order it sends them): its resend from the later key picture comes with
// the numbers the earlier stretch was delivered with. Over the still scene
// nothing tells the two stretches apart: the resend is followed along the
// earlier one, nothing is delivered twice, and the stop says the file is not
// whole, kept under its partial name with what came before the first break.
// Over a scene that changes, its clock set back the same way, the marks
// tell: every frame once, and the file whole. Before, the resend was not
// known at all (its numbers were not those delivered): nothing after the
// break was delivered, and the file was not whole either way.
TEST_F(RecordStream, AReplacedDownloadNumberedAnewFromTheLaterOfTwoStretchesIsWholeWhereTheMarksTellIt)
{
    using namespace wjresume_test;
    const Sound sounds[] = {Sound::none, Sound::before, Sound::after};
    int n = 0;
    for (const bool still : {true, false})
        for (const SetBackBreaks breaks : kSetBackBreaks)
            for (const Sound sound : sounds) {
                const Place place = n % 3 == 0 ? Place::group : n % 3 == 1 ? Place::cut : Place::picture;
                const Recording rec(kBase, sound, 150, 75, still);
                SCOPED_TRACE(testing::Message() << (still ? "a still scene; " : "a changing scene; ") << name_of(breaks)
                                                << "; sound " << static_cast<int>(sound) << "; place "
                                                << static_cast<int>(place));
                const std::vector<SessionEnd> sessions = set_back_sessions(rec, sound != Sound::none, place, breaks);
                const ReplacedRun got = replaced_download(
                    rec, sessions, temp_path("anew" + std::to_string(n++) + ".wf"), Recording::kNever, true, true);
                ASSERT_TRUE(got.served);
                // Still, what came before the first break; else all.
                std::vector<Bytes> want = rec.frames;
                if (still)
                    want.resize(sessions[0].last + 1);
                EXPECT_EQ(got.stopped, still ? wj_net_download_not_whole : 0);
                EXPECT_TRUE(unnumbered(got.delivered) == unnumbered(want))
                    << got.delivered.size() << " frames delivered, of " << want.size();
                EXPECT_EQ(got.partial, still);
                EXPECT_TRUE(unnumbered(got.file) == unnumbered(want)) << got.file.size() << " frames in the file";
            }
}

// A device that goes on from a later frame than the one asked for (ten
// pictures after the break): the frames after the gap are not delivered,
// and the stop says the file is not whole, kept under its partial name
// with what came up to the break. Before, they were delivered and written
// on, and the stop said the file was whole.
TEST_F(RecordStream, AReplacedDownloadWhoseResendLeavesAGapIsNotWhole)
{
    using namespace wjresume_test;
    int n = 0;
    for (const RecordingKind& kind : kRecordings) {
        SCOPED_TRACE(kind.name);
        const Recording rec(kBase, kind.sound);
        const std::size_t last = rec.pictures[40] + (kind.sound != Sound::none ? 1 : 0);
        const std::vector<SessionEnd> sessions = {{last, false, false}, {rec.frames.size() - 1, false, true}};
        const ReplacedRun got = replaced_download(rec, sessions,
                                                  temp_path("gap" + std::to_string(n++) + ".wf"), rec.pictures[51]);
        ASSERT_TRUE(got.served);
        const std::vector<Bytes> before(rec.frames.begin(), rec.frames.begin() + last + 1);
        EXPECT_EQ(got.stopped, wj_net_download_not_whole);
        EXPECT_TRUE(got.delivered == before) << runs_of(got.delivered);
        EXPECT_TRUE(got.partial);
        EXPECT_TRUE(got.file == before) << runs_of(got.file);
    }
}

// A download that is not whole: stopped before the device ended the data,
// written onto a disk without room for its frames, or without room for
// the file's last bytes at the close. The stop says so, and the file is
// left only under its partial name (or not at all when it holds nothing).
TEST_F(RecordStream, ADownloadThatIsNotWholeIsPutAside)
{
    std::vector<Bytes> frames;
    for (uint32_t n = 1; n <= 6; ++n)
        frames.push_back(wjfake::make_frame(n == 1 ? 'I' : 'P', n, kBase + n * 40000, 900));
    const std::string whole = temp_path("whole.wf");
    ASSERT_TRUE(wjkit::WriteRecording(whole, frames));
    const long long size = static_cast<long long>(wjnet_test::read_file(whole).size());
    std::remove(whole.c_str());
    const struct {
        const char* name;
        bool end;     // the device ends the data
        rlim_t room;  // 0: no limit
        bool partial; // a partial file with the frames is left
    } rows[] = {{"stopped early", false, 0, true},
                {"no room for a frame", true, 100, false},
                {"no room for the end", true, static_cast<rlim_t>(size - 1), true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Sink local;
        const std::string path = temp_path("partial.wf");
        const std::string partial = CBaseRecordFile::PartialPath(path);
        std::remove(path.c_str());
        std::remove(partial.c_str());
        Json::Value extra = range();
        extra["file name"] = path;
        extra["file size"] = 100000;
        const wj_net_download_request request = local.download(start_json(device.port(), extra));
        int stopped = 0;
        {
            std::unique_ptr<wjkit::FileSizeLimit> full;
            if (row.room) {
                full = std::make_unique<wjkit::FileSizeLimit>(row.room);
                ASSERT_TRUE(full->active());
            }
            wj_net_handle download = wj_net_start_download_by_time(&request);
            ASSERT_NE(download, nullptr);
            auto conn = device.accept();
            ASSERT_TRUE(conn->open_session(3));
            for (const Bytes& f : frames)
                ASSERT_TRUE(conn->send_frame(f));
            ASSERT_TRUE(local.wait_frames(frames.size()));
            if (row.end) {
                ASSERT_TRUE(conn->send_simple(7));
                ASSERT_TRUE(local.wait_status("file net end"));
            }
            stopped = wj_net_stop_download(download);
        }
        EXPECT_EQ(stopped, wj_net_download_not_whole);
        EXPECT_FALSE(wjnet_test::file_exists(path));
        EXPECT_EQ(read_back(partial), row.partial ? frames : std::vector<Bytes>{});
        std::remove(partial.c_str());
    }
}

}  // namespace
