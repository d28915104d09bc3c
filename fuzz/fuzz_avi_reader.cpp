// Feeds a whole file to the AVI reader: open, read every frame, seek by time,
// read on; the AVI functions' frame and sound readers; then repair it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "WJAVIRecordFile.h"
#include "wj_avi.h"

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

    {
        // FFmpeg is not started here: foreign files are refused, own files read.
        CWJAVIRecordFile f;
        if (f.Open(path, true, nullptr, false, nullptr) == 0) {
            unsigned long long begin = 0, end = 0;
            f.GetTimeRange(begin, end);
            read_some(f, buf, 10000);
            f.SeekByTime(begin + (end - begin) / 2);
            read_some(f, buf, 50);
            f.SeekByTime(end);
            read_some(f, buf, 50);
            f.SeekByTime(0);
            read_some(f, buf, 5);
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
    close(fd);
    return 0;
}
