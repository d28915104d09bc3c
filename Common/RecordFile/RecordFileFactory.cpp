// The one place that turns a file name into a record-file object.
#include <cstdio>
#include <cstring>

#include "BaseRecordFile.h"
#include "WJAVIRecordFile.h"
#include "WJMP4RecordFile.h"
#include "WJPrivateRecordFile.h"

CBaseRecordFile::Container CBaseRecordFile::ContainerOfPath(const char* path)
{
    if (!path)
        return kNone;
    // Only the file name counts: a dot in a folder name is no extension.
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    const char* dot = std::strrchr(name, '.');
    if (!dot)
        return kNone;
    const char* ext = dot + 1;
    if (std::strncmp(ext, "avi", 3) == 0)
        return kAvi;
    if (std::strncmp(ext, "mp4", 3) == 0)
        return kMp4;
    return kPrivate;
}

CBaseRecordFile* CBaseRecordFile::CreateByExtension(const char* path, int* result)
{
    int code = WJ_RECORD_OK;
    CBaseRecordFile* file = nullptr;
    switch (ContainerOfPath(path)) {
    case kPrivate:
        file = new CWJPrivateRecordFile();
        break;
    case kAvi:
        file = new CWJAVIRecordFile();
        break;
    case kMp4:
        file = new CWJMP4RecordFile();
        break;
    case kNone:
        code = WJ_RECORD_FAIL;
        break;
    }
    if (result)
        *result = code;
    return file;
}
