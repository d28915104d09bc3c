// Feeds a whole file to the MP4 reader: open, read every frame, seek by time
// and by key frame, read on.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "BaseRecordFile.h"
#include "mp4_demuxer.h"

namespace {

void read_some(mp4_demuxer& d, std::vector<uint8_t>& buf, int max_frames)
{
    for (int i = 0; i < max_frames; ++i) {
        int len = static_cast<int>(buf.size());
        if (d.ReadFrame(buf.data(), len) != 0)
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
    {
        mp4_demuxer d;
        if (d.open(path) == 0) {
            uint64_t begin = 0, end = 0;
            d.GetTimeRange(begin, end);
            read_some(d, buf, 10000);
            d.SeekByTime(begin + (end - begin) / 2);
            read_some(d, buf, 50);
            const int keys = d.GetKeyFrameCount();
            d.SeekByKeyFrameIndex(keys - 1);
            read_some(d, buf, 50);
            d.SeekByKeyFrameIndex(0);
            read_some(d, buf, 5);
            // A small buffer: the frame stays next.
            std::vector<uint8_t> small(64);
            int len = static_cast<int>(small.size());
            d.ReadFrame(small.data(), len);
            read_some(d, buf, 5);
        }
    }
    close(fd);
    return 0;
}
