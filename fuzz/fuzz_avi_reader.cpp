// Feeds a whole file to the AVI reader: open, read every frame, seek by time,
// read on; the AVI functions' frame and sound readers; then repair it.
#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "WJAVIRecordFile.h"
#include "wj_avi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::vector<uint8_t> buf(CBaseRecordFile::kScratchFrameBytes);
    const wjfuzz::InputFile input(data, size);
    if (!input.ok())
        return 0;
    const char* path = input.path();

    {
        // FFmpeg is not started here: foreign files are refused, own files read.
        CWJAVIRecordFile f;
        if (f.Open(path, true, nullptr, false, nullptr) == 0) {
            unsigned long long begin = 0, end = 0;
            f.GetTimeRange(begin, end);
            wjfuzz::ReadSome(f, buf, 10000);
            f.SeekByTime(begin + (end - begin) / 2);
            wjfuzz::ReadSome(f, buf, 50);
            f.SeekByTime(end);
            wjfuzz::ReadSome(f, buf, 50);
            f.SeekByTime(0);
            wjfuzz::ReadSome(f, buf, 5);
        }
    }
    if (AviContext* avi = AVI_open_input_file(path, 1)) {
        long n = 0;
        AVI_set_video_position(avi, AVI_video_frames(avi) / 2, &n);
        AVI_read_frame(avi, buf.data(), static_cast<long>(buf.size()));
        AVI_set_audio_position(avi, AVI_audio_bytes(avi) / 2);
        AVI_read_audio(avi, buf.data(), 65536);
        AVI_set_audio_frame(avi, 1, &n);
        AVI_close(avi);
    }
    AVI_repair(path);
    return 0;
}
