// The input side of a play instance: flow control, limits, continuity,
// control frames, message routing and what is refused.
#include <gtest/gtest.h>

#include "PlayHarness.h"

namespace {

using namespace wjtest;

// Reinterprets the byte buffer as a frame head and passes its size as the length, so each test
// feeds exactly the bytes it built.
int input(CNetStreamPlay& p, Bytes& f) { return p.InputNetFrame(reinterpret_cast<__WJ_FRAME_S__*>(f.data()), static_cast<int>(f.size())); }

Bytes frame(char type, uint32_t no, unsigned long long time_ms = 0)
{
    wjkit::VideoFrameSpec spec;
    spec.type = type;
    spec.frame_no = no;
    // Milliseconds become microseconds on top of kT0: 1000 ms gives kT0 + 1000000, the played time
    // checked later in the drop test; pts gets the same offset without kT0.
    spec.time = kT0 + time_ms * 1000;
    spec.pts = time_ms * 1000;
    return wjkit::MakeVideoFrame(spec, Bytes{0, 0, 0, 1, 0x41, 1, 2, 3});
}

TEST(NetStreamInput, BacklogAndDropWhileNotDecoding)
{
    CNetStreamPlay play;  // a live stream, not started: nothing is decoded
    std::vector<int> results;
    for (uint32_t i = 1; i <= 260; ++i) {
        // Key frames fall at 1, 51, 101, 151, 201 and 251; all others are P-frames.
        Bytes f = frame(i % 50 == 1 ? 'I' : 'P', i);
        results.push_back(input(play, f));
        if (i == 251) {
            // Input 251 is a key frame arriving after the refused run; by then the backlog must
            // have been cut to at most 126 frames.
            EXPECT_LE(play.GetNetPlayBufNum(), 126);
        }
    }
    for (int i = 1; i <= 260; ++i) {
        // Only the P-frames after key frame 201 up to the next key frame are refused with -1;
        // every key frame and everything before 202 returns 0.
        const int expected = (i >= 202 && i <= 250) ? -1 : 0;
        EXPECT_EQ(results[i - 1], expected) << "input " << i;
    }
}

TEST(NetStreamInput, QueueLimitAndCushionSetters)
{
    CNetStreamPlay play;
    // A limit below the default of 250 leaves it at 250, while a larger one such as 300 replaces
    // it.
    EXPECT_EQ(play.QueueLimit(), 250);
    play.SetNetPlayBufNum(100);
    EXPECT_EQ(play.QueueLimit(), 250);
    play.SetNetPlayBufNum(300);
    EXPECT_EQ(play.QueueLimit(), 300);
    PacedPlay paced;  // 10000
    paced.SetNetPlayBufNum(300);
    EXPECT_EQ(paced.QueueLimit(), 300);

    EXPECT_TRUE(play.RealTime());
    // Any cushion range turns real-time play off; (1, 20) yields 100 ms and (1, 9000) is held to
    // 5000 ms, while (0, 0) turns real-time play back on.
    play.SetCushionRange(1, 20);
    EXPECT_EQ(play.CushionMs(), 100);
    EXPECT_FALSE(play.RealTime());
    play.SetCushionRange(1, 9000);
    EXPECT_EQ(play.CushionMs(), 5000);
    play.SetCushionRange(0, 0);
    EXPECT_TRUE(play.RealTime());
}

TEST(NetStreamInput, PFrameContinuity)
{
    CNetStreamPlay play;
    struct Step {
        char type;
        uint32_t no;
        int queued_after;
    };
    // 13 is not 11 + 1; 20 is a key frame and 21 follows it.
    const Step steps[] = {{'P', 10, 0}, {'I', 9, 1}, {'P', 10, 2}, {'P', 11, 3}, {'P', 13, 3},
                          {'P', 14, 3}, {'I', 20, 4}, {'P', 21, 5}, {'V', 40, 6}, {'P', 41, 7}};
    // A P-frame before any key frame, or one whose number does not follow the last taken, still
    // returns 0 but is not queued until the next key frame. Here P14 stays out after the gap at
    // 13, and the 'V' frame restarts the chain like a key frame so P41 is taken.
    for (const Step& s : steps) {
        Bytes f = frame(s.type, s.no);
        EXPECT_EQ(input(play, f), 0);
        EXPECT_EQ(play.GetNetPlayBufNum(), s.queued_after) << s.type << s.no;
    }
}

TEST(NetStreamInput, WhatIsNoFrameIsDroppedWithoutStoppingTheFeeder)
{
    CNetStreamPlay play;
    Bytes good = frame('I', 1);
    Bytes untagged = good;
    // Overwriting byte 1 of the head breaks the tag, so the buffer is not read as a frame.
    untagged[1] = 'X';
    Bytes lying = good;
    // FrameSize now claims more payload than the buffer holds.
    reinterpret_cast<__WJ_FRAME_S__*>(lying.data())->FrameSize = 1000;
    struct Case {
        const char* name;
        Bytes* frame;
        int length;
    };
    const Case cases[] = {
        {"shorter than a head", &good, 39},
        {"negative length", &good, -5},
        {"no tag", &untagged, static_cast<int>(untagged.size())},
        {"payload beyond the length", &lying, static_cast<int>(lying.size())},
        {"length shorter than the payload", &good, static_cast<int>(good.size()) - 1},
    };
    for (const Case& c : cases) {
        // Every malformed input returns 0, not an error, yet queues nothing.
        EXPECT_EQ(play.InputNetFrame(reinterpret_cast<__WJ_FRAME_S__*>(c.frame->data()), c.length), 0) << c.name;
        EXPECT_EQ(play.GetNetPlayBufNum(), 0) << c.name;
    }
    // A padded length is fine: only the frame is taken.
    Bytes padded = good;
    padded.resize(good.size() + 24, 0);
    EXPECT_EQ(input(play, padded), 0);
    EXPECT_EQ(play.GetNetPlayBufNum(), 1);
    // Control frames carry no media and are never queued.
    Bytes control = wjkit::MakeControlFrame(7);
    EXPECT_EQ(input(play, control), 0);
    // A control frame given length 0 is also accepted without error.
    EXPECT_EQ(play.InputNetFrame(reinterpret_cast<__WJ_FRAME_S__*>(control.data()), 0), 0);
    EXPECT_EQ(play.GetNetPlayBufNum(), 1);
}

TEST(NetStreamInput, DropControlFrameDropsFramesBeforeThePlayedTime)
{
    CNetStreamPlay play;  // no output: the played time follows the input
    Bytes first = frame('I', 1, 1000);
    ASSERT_EQ(input(play, first), 0);
    ASSERT_EQ(play.GetCurPlayedTime(), kT0 + 1000000);
    Bytes drop = wjkit::MakeControlFrame(0);
    // After the drop mark, frames timed before the played time (kT0 + 1000 ms) are discarded. The
    // first frame at or past it ends the mark, so a later, earlier-timed frame is queued again.
    ASSERT_EQ(input(play, drop), 0);
    Bytes early = frame('I', 2, 500), late = frame('I', 3, 1000), later = frame('I', 4, 200);
    EXPECT_EQ(input(play, early), 0);
    EXPECT_EQ(play.GetNetPlayBufNum(), 1);  // dropped
    EXPECT_EQ(input(play, late), 0);        // reaches the time: taken, the mark ends
    EXPECT_EQ(play.GetNetPlayBufNum(), 2);
    EXPECT_EQ(input(play, later), 0);
    EXPECT_EQ(play.GetNetPlayBufNum(), 3);
}

TEST(NetStreamInput, MessageWindowSilencesTheCallback)
{
    // These flags are static and shared by every instance, so they are set here and cleared at the
    // end to keep other tests unaffected.
    CNetStreamPlay::s_has_send_to_app = 0;
    CNetStreamPlay::s_lack_resource = 1;
    PictureLog wl, pl;
    CNetStreamPlay windowed, plain;
    wl.Attach(windowed);
    pl.Attach(plain);
    int window = 0;
    windowed.SetCallbackMessage(&window, 1234, nullptr);
    Bytes f = frame('I', 1);
    input(windowed, f);
    EXPECT_EQ(wl.Messages(WJ_MSG_NO_RESOURCE), 0);
    // The flag is cleared between inputs so the plain instance can still deliver its message.
    CNetStreamPlay::s_has_send_to_app = 0;
    input(plain, f);
    EXPECT_EQ(pl.Messages(WJ_MSG_NO_RESOURCE), 1);
    CNetStreamPlay::s_lack_resource = 0;
    CNetStreamPlay::s_has_send_to_app = 0;
}

TEST(NetStreamInput, BaseResultsOfTheInstanceInterface)
{
    CPlayInstance base;
    EXPECT_EQ(base.Kind(), -1);
    EXPECT_EQ(base.StartPlay(), -1);
    EXPECT_EQ(base.GetCurPlayedTime(), 0u);
    EXPECT_EQ(base.WindowInZoomStatus(), 0);
    EXPECT_EQ(base.GetKeyFrameCount(), 0);
    // The base interface refuses input with -1, even for a null frame.
    EXPECT_EQ(base.InputNetFrame(nullptr, 0), -1);
    CNetStreamPlay play;
    EXPECT_EQ(play.Kind(), WJ_KIND_NET_STREAM);
    EXPECT_EQ(play.GetPlayMode(), 1);
    EXPECT_EQ(play.GetPlayVolume(), 50);
    EXPECT_EQ(play.GetMute(), 0);
    unsigned long long b = 1, e = 2;
    EXPECT_EQ(play.GetPlayFileTimeRange(b, e), -1);
    EXPECT_EQ(play.StopPlay(), 0);  // not playing
}

}  // namespace
