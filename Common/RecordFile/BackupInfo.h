#pragma once
#include <cstddef>
#include <cstdint>

// The 512-byte "BackInfo" block of a recording: where it came from.
struct backupspecialinfo_t {
    char Tag[8];           // "BackInfo"
    uint32_t Size;         // 512
    uint32_t Channel;      // channel of the first 'I' frame written
    char DevMac[32];       // NUL-padded texts
    char DevSerial[32];
    char DevType[32];
    uint64_t BeginTime;    // microseconds, filled when the file is finished
    uint64_t EndTime;
    uint8_t Reserved[384];
};
static_assert(sizeof(backupspecialinfo_t) == 512, "backup block");
static_assert(offsetof(backupspecialinfo_t, Size) == 8, "Size");
static_assert(offsetof(backupspecialinfo_t, Channel) == 12, "Channel");
static_assert(offsetof(backupspecialinfo_t, DevMac) == 16, "DevMac");
static_assert(offsetof(backupspecialinfo_t, DevSerial) == 48, "DevSerial");
static_assert(offsetof(backupspecialinfo_t, DevType) == 80, "DevType");
static_assert(offsetof(backupspecialinfo_t, BeginTime) == 112, "BeginTime");
static_assert(offsetof(backupspecialinfo_t, EndTime) == 120, "EndTime");
static_assert(offsetof(backupspecialinfo_t, Reserved) == 128, "Reserved");

#define WJ_BACKUP_TAG "BackInfo"
