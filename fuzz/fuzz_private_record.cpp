// Feeds a whole file to the private record reader: open, read every frame,
// seek by time and by key-frame index, read on.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "WJPrivateRecordFile.h"

namespace {

void read_some(CBaseRecordFile& f, std::vector<uint8_t>& buf, int max_frames)
{
    for (int i = 0; i < max_frames; ++i) {
        int len = static_cast<int>(buf.size());
        if (f.ReadFrame(buf.data(), len) != 0)
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::vector<uint8_t> buf(CBaseRecordFile::kScratchFrameBytes);
    int fd = memfd_create("wjfuzz", 0);
    if (fd < 0)
        return 0;
    if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);

    for (bool refuse : {true, false}) {
        CWJPrivateRecordFile f;
        if (f.Open(path, true, nullptr, refuse, nullptr) != 0)
            continue;
        unsigned long long begin = 0, end = 0;
        f.GetTimeRange(begin, end);
        read_some(f, buf, 10000);
        f.SeekByTime(begin + (end - begin) / 2);
        read_some(f, buf, 50);
        f.SeekByTime(end);
        read_some(f, buf, 50);
        const int keys = f.GetKeyFrameCount();
        for (int k : {0, keys / 2, keys - 2, keys - 1, keys})
            if (f.SeekByKeyFrameIndex(k) == 0)
                read_some(f, buf, 3);
    }
    {
        CBaseRecordFile bare;
        if (bare.Open(path, true, nullptr, false, nullptr) == 0)
            read_some(bare, buf, 10000);
    }
    close(fd);
    return 0;
}
