// Remote playbacks that join a system record-play group (display flags
// 0x80) against the fake recorder: the group starts, pauses and stops its
// members together, both members show their own pictures on the group's
// time line, and the playbacks and the group can be stopped in either
// order, also while the group plays and a member's flow control is busy.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <memory>
#include <vector>

#include "DeviceHarness.h"
#include "FakePlaybackDevice.h"
#include "FrameBuilder.h"
#include "Recorder.h"

namespace {

using namespace wjadapter;
using Bytes = std::vector<uint8_t>;

constexpr unsigned long long kT0 = 1700000000000000ull;
constexpr unsigned long long kStepUs = 40000;  // the pictures of both members, in turn
constexpr size_t kRampFrames = 100;            // the ramp fixture's length
// The play engine's play modes and messages.
constexpr int kModeNormal = 1;
constexpr int kModePause = 3;
constexpr int kModeFast16 = 19;
constexpr int kMessageEnd = 11;        // no member has a picture left
constexpr int kRefusedInGroup = -2;    // a member of a stopped group takes no frame
constexpr uint8_t kControlEnd = 4;     // stream control: the recording ended

unsigned long Port(void* play) { return reinterpret_cast<unsigned long>(play); }

// The pictures a play instance showed, through its picture callback.
class Pictures {
public:
    void Attach(void* play)
    {
        const PictureCallbackParam p{&Pictures::OnPicture, this, nullptr, 0};
        ASSERT_EQ(WJPlayRegisterPictureCallback(play, &p), 0);
    }
    // Every picture shown, again shown ones included.
    size_t Shown() const { return m_times.size(); }
    // The times of the pictures in the order first shown.
    std::vector<unsigned long long> Distinct() const
    {
        std::vector<unsigned long long> out;
        for (unsigned long long t : m_times.snapshot())
            if (out.empty() || out.back() != t)
                out.push_back(t);
        return out;
    }

private:
    static void OnPicture(const WJPlayPictureInfo* info, void* user)
    {
        if (info->data && info->length > 54)
            static_cast<Pictures*>(user)->m_times.push(info->time);
    }

    wjkit::Recorder<unsigned long long> m_times;  // on the play engine's threads
};

// The ramp recording played over and over: `count` frames whose times go
// from `start` in steps of `step` microseconds.
std::vector<Bytes> RampFrames(size_t count, unsigned long long start, unsigned long long step)
{
    std::vector<Bytes> frames;
    while (frames.size() < count) {
        std::vector<Bytes> ramp = wjkit::RampFrames(std::min(kRampFrames, count - frames.size()), kT0);
        if (ramp.empty())
            break;
        frames.insert(frames.end(), ramp.begin(), ramp.end());
    }
    for (size_t n = 0; n < frames.size(); ++n)
        reinterpret_cast<__WJ_FRAME_S__*>(frames[n].data())->Time = start + n * step;
    return frames;
}

// One remote playback of the group: its record, the device's side of its
// stream, and what it showed. By default member i holds the pictures at
// kT0 + (2n + i) * 40 ms, so that the two members take turns.
struct Member {
    unsigned long long start = kT0;
    unsigned long long step = 2 * kStepUs;
    _WJ_PREVIEW_* record = nullptr;
    std::shared_ptr<wjfake::StreamConnection> stream;
    Pictures pictures;
    std::vector<Bytes> frames;
    size_t sent = 0;
    uint32_t packet_id = 0;

    unsigned long long TimeOf(size_t n) const { return start + n * step; }
    // Sends frames up to (not including) `end`.
    bool SendUpTo(size_t end)
    {
        for (; sent < end && sent < frames.size(); ++sent)
            if (!stream->send_frame(frames[sent], ++packet_id))
                return false;
        return true;
    }
    bool SendEnd() { return stream->send_raw(wjfake::control_packet(kControlEnd, ++packet_id)); }
    // Its own pictures, each once, in the order of their times.
    bool ShowedInOrder(size_t count) const
    {
        const std::vector<unsigned long long> shown = pictures.Distinct();
        if (shown.size() != count)
            return false;
        for (size_t n = 0; n < count; ++n)
            if (shown[n] != TimeOf(n))
                return false;
        return true;
    }
};

class AdapterGroup : public DeviceTest {
protected:
    // Logs in, makes the group and starts two remote playbacks that join
    // it (each stream open before the next starts, so that stream n is
    // member n's).
    void SetUpGroup(size_t frames)
    {
        m_playback = std::make_unique<wjfake::FakePlaybackDevice>();
        m_playback->set_confirm(false);
        m_device = std::make_unique<Device>();
        m_device->services_port = m_playback->port();
        m_handle = m_device->Connect(m_log, &m_ctx);
        ASSERT_NE(m_handle, nullptr);

        const QWJUserParam user{&m_group_log, &m_group_ctx};
        m_group = QWJAdapterCreateSysRecordPlay(0, m_group_handle, &user, 1);
        ASSERT_NE(m_group, nullptr);
        for (int i = 0; i < 2; ++i) {
            Member& m = m_members[i];
            m.start = kT0 + static_cast<unsigned long long>(i) * kStepUs;
            m.frames = RampFrames(frames, m.start, m.step);
            ASSERT_EQ(m.frames.size(), frames) << "the ramp fixture";
            QWJNetRecordPlayParam p{};
            p.channel = static_cast<uint32_t>(i + 1);
            p.record_type = 0x0f;
            p.begin = DateTime{2026, 3, 4, 10, 0, 0, 0};
            p.end = DateTime{2026, 3, 4, 11, 0, 0, 0};
            p.context = &m_member_ctx[i];
            p.receiver = &m_member_log;
            const PlayPreviewParam display{nullptr, m_group->play, QWJ_PLAY_JOIN_SYNC};
            m.record = QWJAdapterStartNetRecordPlay(m_handle, &p, &display);
            ASSERT_NE(m.record, nullptr);
            EXPECT_EQ(m.record->flags, QWJ_PLAY_JOIN_SYNC);
            m.pictures.Attach(m.record->play);
            ASSERT_TRUE(m_playback->streams().wait_streams(static_cast<size_t>(i + 1)));
            m.stream = m_playback->streams().stream(static_cast<size_t>(i));
            ASSERT_NE(m.stream, nullptr);
        }
    }

    // The group's end: every member has shown all it had.
    bool WaitGroupEnd()
    {
        return WaitUntil([&] {
            for (const Received& e : m_group_log.events)
                if (e.type == QWJ_EVENT_PLAY && e.status == kMessageEnd && e.context == &m_group_ctx)
                    return true;
            return false;
        });
    }

    // A member of a stopped group refuses frames: it is not playing.
    bool Stopped(const Member& m)
    {
        Bytes frame = m.frames[0];
        return WJPlayInputNetFrame(m.record->play, reinterpret_cast<__WJ_FRAME_S__*>(frame.data()),
                                   static_cast<int>(frame.size())) == kRefusedInGroup;
    }

    void StopConnection()
    {
        if (m_handle)
            QWJAdapterConnectionStop(m_handle);
        m_handle = nullptr;
        EXPECT_EQ(m_playback->errors(), 0);
    }

    EventLog m_log, m_group_log, m_member_log;
    int m_ctx = 0, m_group_ctx = 0;
    int m_member_ctx[2] = {0, 0};
    std::unique_ptr<wjfake::FakePlaybackDevice> m_playback;
    std::unique_ptr<Device> m_device;
    void* m_handle = nullptr;
    void* m_group_handle = nullptr;
    _WJ_PREVIEW_* m_group = nullptr;
    Member m_members[2];
};

// The group plays both members on one time line, a pause holds both on
// their pictures, the end comes once neither has a picture left, and the
// group's stop stops both; then the playbacks, then the group, go.
TEST_F(AdapterGroup, BothMembersPlayPauseAndStopWithTheGroup)
{
    constexpr size_t kFrames = 20;
    ASSERT_NO_FATAL_FAILURE(SetUpGroup(kFrames));
    Member& a = m_members[0];
    Member& b = m_members[1];
    EXPECT_TRUE(Stopped(a) && Stopped(b)) << "members wait for the group's start";
    ASSERT_EQ(QWJAdapterStartSysRecordPlay(m_group_handle, m_group, 1), 0);

    // The first half: the group shows a's ten and b's first nine, then
    // waits for a's next picture.
    ASSERT_TRUE(a.SendUpTo(kFrames / 2) && b.SendUpTo(kFrames / 2));
    ASSERT_TRUE(WaitUntil([&] { return a.ShowedInOrder(10) && b.ShowedInOrder(9); }))
        << a.pictures.Distinct().size() << " and " << b.pictures.Distinct().size() << " pictures";
    EXPECT_EQ(QWJAdapterGetCurPlayedTime(m_group_handle, Port(m_group->play), 0, 0), a.TimeOf(9));

    // Paused: the rest arrives, both show their pictures again and again,
    // and no new one.
    ASSERT_EQ(QWJAdapterSetPlayMode(m_group_handle, Port(m_group->play), kModePause, 0, 0, 0), 0);
    EXPECT_EQ(QWJAdapterGetPlayMode(m_group_handle, Port(m_group->play), 0, 0), kModePause);
    for (const Member* m : {&a, &b})
        EXPECT_EQ(QWJAdapterGetPlayMode(m_handle, Port(m->record->play), 0, 0), kModePause);
    const size_t shown_a = a.pictures.Shown(), shown_b = b.pictures.Shown();
    ASSERT_TRUE(a.SendUpTo(kFrames) && b.SendUpTo(kFrames));
    ASSERT_TRUE(WaitUntil([&] { return a.pictures.Shown() >= shown_a + 5 && b.pictures.Shown() >= shown_b + 5; }));
    EXPECT_TRUE(a.ShowedInOrder(10) && b.ShowedInOrder(9)) << "nothing new while paused";

    // Played on to the end of both recordings: the group's end comes.
    ASSERT_EQ(QWJAdapterSetPlayMode(m_group_handle, Port(m_group->play), kModeNormal, 0, 0, 0), 0);
    ASSERT_TRUE(a.SendEnd() && b.SendEnd());
    ASSERT_TRUE(WaitGroupEnd());
    EXPECT_TRUE(a.ShowedInOrder(kFrames)) << a.pictures.Distinct().size();
    EXPECT_TRUE(b.ShowedInOrder(kFrames)) << b.pictures.Distinct().size();
    EXPECT_EQ(QWJAdapterGetCurPlayedTime(m_group_handle, Port(m_group->play), 0, 0), b.TimeOf(kFrames - 1));

    // The group's stop stops both members.
    QWJAdapterStopSysRecordPlay(m_group_handle, m_group, 0);
    EXPECT_TRUE(Stopped(a));
    EXPECT_TRUE(Stopped(b));
    EXPECT_EQ(QWJAdapterGetCurPlayedTime(m_group_handle, Port(m_group->play), 0, 0), 0u);

    for (Member* m : {&a, &b})
        QWJAdapterStopNetRecordPlay(m_handle, m->record, 0);
    EXPECT_EQ(QWJAdapterDestroySysRecordPlay(m_group_handle, m_group, 1), 0);
    EXPECT_EQ(m_group_handle, nullptr);
    StopConnection();
    // The members' own end is the group's: they post none.
    PostMarker(&m_member_log);
    ASSERT_TRUE(WaitMarker(m_member_log));
    EXPECT_EQ(m_member_log.Count(QWJ_EVENT_PLAY, kMessageEnd), 0u);
}

// While the group plays fast and a member's stream is held back by its
// full queue (its play engine asks for more as it drains), that member's
// playback stops: the group plays the other on to its end. Then the group
// goes while its last member still plays, and that playback after it.
TEST_F(AdapterGroup, APlaybackStopsWhileTheGroupPlaysAndTheGroupGoesBeforeTheLast)
{
    constexpr size_t kFrames = 100;
    ASSERT_NO_FATAL_FAILURE(SetUpGroup(kFrames));
    Member& a = m_members[0];
    Member& b = m_members[1];
    // b's pictures come first, close together; a's, 5 s later, wait ready
    // meanwhile, so that the group plays b alone until b leaves.
    a.start = kT0 + 5000000;
    a.frames = RampFrames(kFrames, a.start, a.step);
    b.step = 2000;
    b.frames.clear();
    const int b_stream = b.stream->index();
    ASSERT_EQ(QWJAdapterStartSysRecordPlay(m_group_handle, m_group, 1), 0);
    // Sixteen times the speed with every frame decoded (the adapter's own
    // mode change asks for key frames only at such speeds).
    ASSERT_EQ(WJPlaySetPlayModeEx(m_group->play, kModeFast16, 1), 0);
    ASSERT_TRUE(a.SendUpTo(kFrames));

    // b's stream: frames until its queue is full and the device hears so.
    for (size_t more = kRampFrames; more <= 20 * kRampFrames && m_playback->count(122, 122, b_stream) == 0;
         more += kRampFrames) {
        b.frames = RampFrames(more, b.start, b.step);
        ASSERT_TRUE(b.SendUpTo(more));
    }
    ASSERT_TRUE(m_playback->wait_count(122, 122, 1, wjkit::kEventLimitMs, b_stream)) << "b's queue never filled";
    // Drained below its low mark, b's play engine asks the device for more
    // (the stream asked once when it opened).
    ASSERT_TRUE(m_playback->wait_count(122, 121, 2, wjkit::kEventLimitMs, b_stream));

    // b stops while the group plays it and its flow control is at work.
    QWJAdapterStopNetRecordPlay(m_handle, b.record, 0);
    b.record = nullptr;

    // a plays on alone to its end.
    ASSERT_TRUE(a.SendEnd());
    ASSERT_TRUE(WaitGroupEnd());
    EXPECT_TRUE(a.ShowedInOrder(kFrames)) << a.pictures.Distinct().size();

    // The group goes first; its last member still plays, then stops.
    EXPECT_EQ(QWJAdapterDestroySysRecordPlay(m_group_handle, m_group, 1), 0);
    EXPECT_EQ(m_group_handle, nullptr);
    QWJAdapterStopNetRecordPlay(m_handle, a.record, 0);
    StopConnection();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
