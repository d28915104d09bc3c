// Feeds a whole file to the MP4 reader: open, read every frame, seek by time
// and by key frame, read on.
#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "BaseRecordFile.h"
#include "mp4_demuxer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::vector<uint8_t> buf(CBaseRecordFile::kScratchFrameBytes);
    const wjfuzz::InputFile input(data, size);
    if (!input.ok())
        return 0;
    const char* path = input.path();
    {
        mp4_demuxer d;
        if (d.open(path) == 0) {
            uint64_t begin = 0, end = 0;
            d.GetTimeRange(begin, end);
            wjfuzz::ReadSome(d, buf, 10000);
            d.SeekByTime(begin + (end - begin) / 2);
            wjfuzz::ReadSome(d, buf, 50);
            const int keys = d.GetKeyFrameCount();
            d.SeekByKeyFrameIndex(keys - 1);
            wjfuzz::ReadSome(d, buf, 50);
            d.SeekByKeyFrameIndex(0);
            wjfuzz::ReadSome(d, buf, 5);
            wjfuzz::ReadPastSmallBuffer(d, buf);
        }
    }
    return 0;
}
