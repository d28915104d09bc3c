#include "RecordFileWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "BaseRecordFile.h"
#include "wj_extra_data.h"

namespace {

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

CRecordFileWriter::CRecordFileWriter() = default;

CRecordFileWriter::~CRecordFileWriter() { SetAside(); }

int CRecordFileWriter::Open(const std::string& name, bool bare, const char* aux, bool refuse_variant,
                            const backupspecialinfo_t* info)
{
    SetAside();
    std::unique_ptr<CBaseRecordFile> file;
    if (bare)
        file = std::make_unique<CBaseRecordFile>();
    else
        file.reset(CBaseRecordFile::CreateByExtension(name.c_str()));
    if (!file)
        return -1;
    const bool existed = exists(name);
    if (file->Open(name.c_str(), false, aux, refuse_variant, info) != WJ_RECORD_OK) {
        // Truncated or begun by the failed open: nothing of it is worth a name.
        file->Close();
        if (!existed)
            ::unlink(name.c_str());
        return -1;
    }
    m_file = std::move(file);
    m_name = name;
    m_bare = bare;
    m_given = false;
    m_holds_data = false;
    return 0;
}

int CRecordFileWriter::Write(const void* data, uint32_t length)
{
    if (!m_file || !data)
        return -1;
    // Frames lie in receive buffers wherever a message put them; the
    // writer reads the head in place, so it gets an aligned copy.
    const std::size_t words = (static_cast<std::size_t>(length) + 7) / 8;
    if (m_scratch.size() < words)
        m_scratch.resize(words);
    std::memcpy(m_scratch.data(), data, length);
    int written = static_cast<int>(length);
    const int result = write_standard_frame(m_file.get(), reinterpret_cast<__WJ_FRAME_S__*>(m_scratch.data()), written);
    if (result >= 0) {
        m_given = true;
        if (m_bare || m_file->Begun())
            m_holds_data = true;
    }
    return result;
}

int CRecordFileWriter::Finish()
{
    if (!m_file)
        return 0;
    // Frames came, and the file holds none of them.
    if (m_given && !m_holds_data) {
        SetAside();
        return -1;
    }
    const int closed = m_file->Close();
    m_file.reset();
    if (closed == WJ_RECORD_OK)
        return 0;
    CBaseRecordFile::SetAside(m_name, m_holds_data);
    return -1;
}

void CRecordFileWriter::SetAside()
{
    if (!m_file)
        return;
    m_file->Close();
    m_file.reset();
    CBaseRecordFile::SetAside(m_name, m_holds_data);
}
