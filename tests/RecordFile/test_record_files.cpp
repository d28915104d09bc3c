// Rules every container keeps alike: recordings are made with the modes the
// umask leaves, and a seek to a key frame shows that frame even in a file
// whose first picture is decoded only.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "AnnexB.h"
#include "BaseRecordFile.h"
#include "FrameBuilder.h"
#include "TestUtil.h"
#include "WJFrame.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr unsigned long long T0 = 1700000000000000ull;

Bytes video(char type, unsigned long long time_ms, uint32_t no)
{
    wjkit::VideoFrameSpec spec;
    spec.type = type;
    spec.frame_no = no;
    spec.time = T0 + time_ms * 1000;
    Bytes payload(64, static_cast<uint8_t>(no));
    payload[0] = payload[1] = payload[2] = 0;
    payload[3] = 1;
    payload[4] = type == 'P' ? 0x41 : 0x65;
    return wjkit::MakeVideoFrame(spec, payload);
}

TEST(RecordFiles, RecordingsFollowTheUmask)
{
    wjkit::TempDir dir;
    const mode_t old = umask(022);
    for (const char* ext : {"wf", "avi", "mp4"}) {
        const std::string path = dir.file(std::string("rec.") + ext);
        ASSERT_TRUE(wjkit::WriteRecording(path, {video('I', 0, 1), video('P', 40, 2)})) << ext;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << ext;
    }
    umask(old);
}

// The file begins 'I', 'V': its first picture is decoded only. A seek to
// the later 'I' frame before anything was read shows that frame.
TEST(RecordFiles, SeekToAKeyFrameShowsIt)
{
    wjkit::TempDir dir;
    const std::vector<Bytes> frames = {video('I', 0, 1), video('V', 40, 2), video('P', 80, 3), video('I', 120, 4),
                                       video('P', 160, 5)};
    for (const char* ext : {"wf", "avi", "mp4"}) {
        SCOPED_TRACE(ext);
        const std::string path = dir.file(std::string("iv.") + ext);
        ASSERT_TRUE(wjkit::WriteRecording(path, frames));
        std::unique_ptr<CBaseRecordFile> file(CBaseRecordFile::CreateByExtension(path.c_str()));
        ASSERT_EQ(file->Open(path.c_str(), true, nullptr, false, nullptr), 0);
        Bytes buf(1 << 16);
        for (int round = 0; round < 2; ++round) {
            // Not later than the frame for every reader: a little after it.
            ASSERT_EQ(file->SeekByTime(T0 + 120000 + (std::string(ext) == "mp4" ? 0 : 1)), 0);
            int len = static_cast<int>(buf.size());
            ASSERT_EQ(file->ReadFrame(buf.data(), len), 0);
            const __WJ_FRAME_S__* h = reinterpret_cast<const __WJ_FRAME_S__*>(buf.data());
            EXPECT_EQ(h->FrameNo, 4u) << round;
            EXPECT_EQ(h->Flags & WJ_FLAG_DECODE_ONLY, 0) << round;
        }
    }
}

}  // namespace
