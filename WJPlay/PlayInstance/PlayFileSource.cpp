/*
 * Owns the one record file that is open at a time and the play list that feeds it. Every open
 * first closes and deletes the previous file. A list open loads the list and opens the first entry
 * that succeeds, and OpenNextEntry moves the index on and tries the entries that remain. The open
 * file's path and aux are kept for the owner, and the destructor closes the file.
 */
#include "PlayFileSource.h"

#include <cstring>

CPlayFileSource::CPlayFileSource() = default;

CPlayFileSource::~CPlayFileSource()
{
    ClosePlayFile();
}

CBaseRecordFile* CPlayFileSource::OpenRecordFile(const char* path, bool read, const char* aux, bool refuse_variant,
                                                 const backupspecialinfo_t* info, int* result)
{
    int r = WJ_RECORD_FAIL;
    // r starts as WJ_RECORD_FAIL, so that value stands whenever CreateByExtension makes no file
    // and sets no code.
    CBaseRecordFile* file = CBaseRecordFile::CreateByExtension(path, &r);
    if (file) {
        r = file->Open(path, read, aux, refuse_variant, info);
        if (r != WJ_RECORD_OK) {
            delete file;
            file = nullptr;
        }
    }
    // A failure whose code reads WJ_RECORD_OK is reported as WJ_RECORD_FAIL, so a null file never
    // comes with a success code.
    if (result)
        *result = file ? WJ_RECORD_OK : (r == WJ_RECORD_OK ? WJ_RECORD_FAIL : r);
    return file;
}

int CPlayFileSource::OpenPlayFile(const char* path, const char* aux)
{
    ClosePlayFile();
    int result;
    m_file = OpenRecordFile(path, true, aux, true, nullptr, &result);
    if (!m_file)
        return result;
    m_path = path;
    // A null aux is kept as an empty string.
    m_aux = aux ? aux : "";
    return WJ_RECORD_OK;
}

int CPlayFileSource::OpenSingle(const char* path, const char* aux)
{
    ClosePlayFile();
    // With the list cleared, Count is 0, so OpenNextEntry returns false and play ends with this
    // file.
    m_list.Clear();
    return OpenPlayFile(path, aux);
}

void CPlayFileSource::ClosePlayFile()
{
    delete m_file;
    m_file = nullptr;
    m_path.clear();
    m_aux.clear();
}

int CPlayFileSource::OpenListFromStart()
{
    return m_list.OpenFromIndex([this](const char* path, const char* aux) { return OpenPlayFile(path, aux); });
}

int CPlayFileSource::OpenList(const WJPlayFileListEntry* entries, unsigned long count)
{
    ClosePlayFile();
    m_list.Assign(entries, count);
    return OpenListFromStart();
}

int CPlayFileSource::OpenList(const WJPlayNewOpenPlayFileListExParam* param)
{
    ClosePlayFile();
    m_list.Assign(param);
    return OpenListFromStart();
}

int CPlayFileSource::OpenList(const WJPlayNewOpenPlayFileListExParamV1* param)
{
    ClosePlayFile();
    m_list.Assign(param);
    return OpenListFromStart();
}

bool CPlayFileSource::OpenNextEntry()
{
    // At the end of the list the last file stays open (a seek may follow).
    if (m_list.Index() + 1 >= m_list.Count())
        return false;
    // Past the end check, so the index stays at most Count - 1 before the open. OpenFromIndex then
    // steps past each entry that fails. With 3 entries at index 0 and entry 1 failing, the index
    // ends at 2.
    m_list.SetIndex(m_list.Index() + 1);
    // If every entry that remains fails, the file open before has already been closed and the
    // index ends at Count.
    return OpenListFromStart() == 0;
}
