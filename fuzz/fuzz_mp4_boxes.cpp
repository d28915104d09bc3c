// Feeds a whole file to the MP4 box walk (every box the reader parses, the
// sample tables built from them), and the same bytes to the configuration
// record builders as a key frame.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "atom_containers.h"
#include "atom_trak.h"
#include "wj_extra_data_h264.h"
#include "wj_extra_data_h265.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        const wjfuzz::InputFile input(data, size);
        mp4file file(input.path(), true);
        if (file.is_open()) {
            atom_basic root(&file);
            read_atom_tag(&root, &file, file.size(), nullptr);
            std::vector<atom_basic*> traks;
            root.find_all_child_atom("trak", traks);
            for (atom_basic* t : traks)
                static_cast<atom_trak*>(t)->build_chunks_read();
        }
    }

    std::vector<uint8_t> unit(4 + size);
    unit[3] = 1;
    std::copy(data, data + size, unit.begin() + 4);
    uint8_t record[1024];
    int n = sizeof(record);
    wj_extra_data_h264(unit.data(), static_cast<int>(unit.size()), record, &n);
    n = sizeof(record);
    wj_extra_data_h265(unit.data(), static_cast<int>(unit.size()), record, &n);
    return 0;
}
