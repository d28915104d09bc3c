#include "exchange/SnapshotFile.h"

#include <unistd.h>

#include <cstdio>

namespace wj {
namespace exchange {

bool write_snapshot(const std::string& path, const std::vector<uint8_t>& picture)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool whole = picture.empty() || std::fwrite(picture.data(), 1, picture.size(), f) == picture.size();
    whole = std::fflush(f) == 0 && whole;
    whole = std::fclose(f) == 0 && whole;
    if (!whole)
        ::unlink(path.c_str());
    return whole;
}

}  // namespace exchange
}  // namespace wj
