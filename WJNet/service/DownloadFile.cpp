/*
 * Puts every CRecordFileWriter call under one mutex; the ended flag gates only Open and Write, so
 * Finish, SetAside and IsOpen still reach the writer after End.
 */
#include "service/DownloadFile.h"

int DownloadFile::Open(const std::string& name, bool bare, const char* aux, bool refuse_variant,
                       const backupspecialinfo_t* info)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ended)
        return -1;
    return m_writer.Open(name, bare, aux, refuse_variant, info);
}

bool DownloadFile::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writer.IsOpen();
}

int DownloadFile::Write(const void* data, uint32_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ended)
        return -1;
    return m_writer.Write(data, length);
}

int DownloadFile::Finish()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writer.Finish();
}

void DownloadFile::SetAside()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writer.SetAside();
}

void DownloadFile::End()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set in the same locked step as the set-aside, so an Open or Write waiting on the mutex finds
    // the flag and touches nothing.
    m_ended = true;
    m_writer.SetAside();
}
