// The one place that turns a file name into a record-file object, and
// where a written file that is not whole is put aside.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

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

CBaseRecordFile* CBaseRecordFile::CreateNew(const char* path, bool refuse_variant, const backupspecialinfo_t* info,
                                            int* result)
{
    int code = WJ_RECORD_FAIL;
    CBaseRecordFile* file = CreateByExtension(path, &code);
    if (file) {
        file->SetNewFileOnly(true);
        code = file->Open(path, false, nullptr, refuse_variant, info);
        if (code != WJ_RECORD_OK) {
            const int error = errno;  // what the open found, for the caller
            delete file;
            file = nullptr;
            errno = error;
        }
    }
    if (result)
        *result = file ? WJ_RECORD_OK : (code == WJ_RECORD_OK ? WJ_RECORD_FAIL : code);
    return file;
}

std::string CBaseRecordFile::PartialPath(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < name)
        return path + ".partial";
    return path.substr(0, dot) + ".partial" + path.substr(dot);
}

int CBaseRecordFile::SetAside(const std::string& path, bool holds_data)
{
    if (path.empty())
        return WJ_RECORD_FAIL;
    if (holds_data && std::rename(path.c_str(), PartialPath(path).c_str()) == 0)
        return WJ_RECORD_OK;
    // Nothing worth keeping, or no other name to be had: it goes.
    return ::unlink(path.c_str()) == 0 ? WJ_RECORD_OK : WJ_RECORD_FAIL;
}

namespace {

// Renames without replacing a file of the new name; false (errno EEXIST)
// when the name is taken.
bool rename_as_new(const std::string& from, const std::string& to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
#endif
    // A file system that cannot rename so: the name is looked at first.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

std::string CBaseRecordFile::SetAsideAsNew(const std::string& path, bool holds_data)
{
    if (path.empty())
        return std::string();
    if (holds_data) {
        const std::size_t slash = path.rfind('/');
        const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
        std::size_t dot = path.rfind('.');
        if (dot == std::string::npos || dot < name)
            dot = path.size();
        for (int i = 0; i < kSetAsideNames; ++i) {
            const std::string base = i == 0 ? path : path.substr(0, dot) + "_" + std::to_string(i) + path.substr(dot);
            const std::string partial = PartialPath(base);
            if (rename_as_new(path, partial))
                return partial;
            if (errno != EEXIST)
                break;
        }
    }
    ::unlink(path.c_str());
    return std::string();
}
