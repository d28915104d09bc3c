// Decodes bytes as a PNG overlay picture.
#include <cstdint>
#include <cstdlib>

#include "FuzzInput.h"
#include "wj_png.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    wj_png::load_dll(nullptr);
    wjfuzz::QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Inputs over 16 MiB (1u << 24) are skipped, which also keeps size within the int that
    // read_from_memory takes.
    if (size > 1u << 24)
        return 0;
    __WJ_DEC_FRAME_S__* picture =
        wj_png::read_from_memory(reinterpret_cast<const char*>(data), static_cast<int>(size), sizeof(__WJ_DEC_FRAME_S__));
    // std::free is reached even when read_from_memory returns null, which std::free accepts.
    std::free(picture);
    return 0;
}
