// Feeds bytes to the shared FFmpeg reader through its in-memory input: open,
// read every frame, seek, read on.
#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "BaseRecordFile.h"
#include "FFmpegDecoderBase.h"
#include "FFmpegRecordReader.h"
#include "FuzzInput.h"

// Runs once before any input: loads the decoder libraries and silences FFmpeg's log and standard
// output, so only the fuzzer's reports remain.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    ffmpeg_load::LoadDll(nullptr);
    av_log_set_level(AV_LOG_QUIET);
    wjfuzz::QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static, so one scratch buffer serves every input and both passes.
    static std::vector<uint8_t> buf(CBaseRecordFile::kScratchFrameBytes);
    // Each input is opened twice, without and with require_video; a pass whose open fails is
    // skipped.
    for (bool require_video : {false, true}) {
        WJFFmpegReaderOptions options;
        options.require_video = require_video;
        CFFmpegRecordReader r(options);
        if (r.OpenMemory(data, size) != 0)
            continue;
        unsigned long long begin = 0, end = 0;
        r.GetTimeRange(begin, end);
        wjfuzz::ReadSome(r, buf, 2000);
        r.Seek(end / 2);
        wjfuzz::ReadSome(r, buf, 50);
        // A 64-byte read that leaves the frame next, then up to five reads into buf.
        wjfuzz::ReadPastSmallBuffer(r, buf);
    }
    return 0;
}
