// Reads bytes as the player's kept play list.
#include <cstdint>

#include "KeptPlayList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QStringList entries =
        ParseKeptPlayList(QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    for (const QString& e : entries)
        (void)e.toLocal8Bit();
    return 0;
}
