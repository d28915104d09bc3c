// Feeds a whole file to the private record reader: open, read every frame,
// seek by time and by key-frame index, read on.
#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "WJPrivateRecordFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static, so the kScratchFrameBytes buffer is allocated once and shared by every input.
    static std::vector<uint8_t> buf(CBaseRecordFile::kScratchFrameBytes);
    const wjfuzz::InputFile input(data, size);
    if (!input.ok())
        return 0;
    const char* path = input.path();

    // Each file is opened twice, with Open's fourth argument true and then false, so both settings
    // are read.
    for (bool refuse : {true, false}) {
        CWJPrivateRecordFile f;
        if (f.Open(path, true, nullptr, refuse, nullptr) != 0)
            continue;
        unsigned long long begin = 0, end = 0;
        f.GetTimeRange(begin, end);
        wjfuzz::ReadSome(f, buf, 10000);
        f.SeekByTime(begin + (end - begin) / 2);
        wjfuzz::ReadSome(f, buf, 50);
        f.SeekByTime(end);
        wjfuzz::ReadSome(f, buf, 50);
        const int keys = f.GetKeyFrameCount();
        // With keys of 0 the list holds -2 and -1, so seeks before the start and at the end are
        // tried too; reading follows only a seek that returns 0.
        for (int k : {0, keys / 2, keys - 2, keys - 1, keys})
            if (f.SeekByKeyFrameIndex(k) == 0)
                wjfuzz::ReadSome(f, buf, 3);
    }
    {
        // The base class reads the same file as well.
        CBaseRecordFile bare;
        if (bare.Open(path, true, nullptr, false, nullptr) == 0)
            wjfuzz::ReadSome(bare, buf, 10000);
    }
    return 0;
}
