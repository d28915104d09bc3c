// Writes frames, as a device sends them and a recording hands them on, into
// each container (private, AVI, MP4) through the frame writer of the
// recordings (start codes rewritten, the MP4 writer joining sound packs and
// re-encoding G.726, the AVI writer's packs with and without pack heads),
// finishes the files and reads each back.
//
// Input: stored frames (a 40-byte head, the payload, padding to 8) whose
// heads and payloads the fuzzer mutates; each is handed over with the
// length left in the input, whatever its head claims. The files go into a
// folder of the target's own (made at the start, removed at the exit) and
// are removed after each input, every one of them closed.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "BaseRecordFile.h"
#include "FuzzInput.h"
#include "RecordFrameBuffer.h"
#include "wj_extra_data.h"

namespace {

std::string g_dir;

void remove_dir()
{
    std::error_code ec;
    if (!g_dir.empty())
        std::filesystem::remove_all(g_dir, ec);
}

// Frames read back from each file at most (an AVI file gives one frame
// per sound pack, so more than the 200 written).
constexpr int kMaxReadBack = 400;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::error_code ec;
    std::string base = std::filesystem::temp_directory_path(ec).string();
    if (ec || base.empty())
        base = "/tmp";
    std::vector<char> name(base.begin(), base.end());
    const std::string tail = "/wjfuzz_writers.XXXXXX";
    name.insert(name.end(), tail.begin(), tail.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        std::abort();
    g_dir = name.data();
    std::atexit(remove_dir);
    wjfuzz::QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const char* name : {"w.wf", "w.avi", "w.mp4"}) {
        const std::string path = g_dir + "/" + name;
        {
            std::unique_ptr<CBaseRecordFile> file(CBaseRecordFile::CreateByExtension(path.c_str()));
            if (!file || file->Open(path.c_str(), false, nullptr, false, nullptr) != WJ_RECORD_OK) {
                ::unlink(path.c_str());
                continue;
            }
            wjfuzz::ForEachStoredFrame(data, size, 200, [&file](std::vector<uint8_t>& frame) {
                int len = static_cast<int>(frame.size());
                write_standard_frame(file.get(), reinterpret_cast<__WJ_FRAME_S__*>(frame.data()), len);
            });
            unsigned long long begin = 0, end = 0;
            file->GetTimeRange(begin, end);
            file->Close();
        }
        {
            std::unique_ptr<CBaseRecordFile> file(CBaseRecordFile::CreateByExtension(path.c_str()));
            if (file && file->Open(path.c_str(), true, nullptr, false, nullptr) == WJ_RECORD_OK) {
                CRecordFrameBuffer buffer;
                for (int n = 0; n < kMaxReadBack && buffer.Read(*file) == WJ_RECORD_OK; ++n)
                    wjfuzz::Touch(buffer.Frame(), static_cast<size_t>(buffer.Length()));
                unsigned long long begin = 0, end = 0;
                if (file->GetTimeRange(begin, end) == WJ_RECORD_OK && file->SeekByTime(begin + (end - begin) / 2) == 0)
                    buffer.Read(*file);
            }
        }
        ::unlink(path.c_str());
    }
    return 0;
}
