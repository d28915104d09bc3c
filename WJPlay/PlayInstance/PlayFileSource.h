#pragma once
// The files a file instance reads: the open record file (container by the
// extension of its name), the play list it belongs to, and the frame buffer
// it is read into. Shared by the local-file and thumbnail instances. It has
// no lock of its own: its owner guards it.
#include <cstdint>
#include <memory>
#include <string>

#include "BaseRecordFile.h"
#include "PlayFileList.h"
#include "RecordFrameBuffer.h"

class CPlayFileSource {
public:

    CPlayFileSource();
    ~CPlayFileSource();
    CPlayFileSource(const CPlayFileSource&) = delete;
    CPlayFileSource& operator=(const CPlayFileSource&) = delete;

    // Closes what is open, then opens one file for reading: 0, the record
    // file's own result (-1, -4), or -1 without an extension.
    int OpenPlayFile(const char* path, const char* aux);
    // Opens one file on its own: a list opened before is forgotten, so play
    // ends at the end of this file.
    int OpenSingle(const char* path, const char* aux);
    void ClosePlayFile();

    // The three list forms: the first entry that opens is opened; 0, or the
    // last failure (-1 for an empty list).
    int OpenList(const WJPlayFileListEntry* entries, unsigned long count);
    int OpenList(const WJPlayNewOpenPlayFileListExParam* param);
    int OpenList(const WJPlayNewOpenPlayFileListExParamV1* param);
    // Moves on to the next entry that opens; false at the end of the list.
    bool OpenNextEntry();

    CBaseRecordFile* File() const { return m_file; }
    // The buffer the open file's frames are read into (it grows to the
    // largest frame read).
    CRecordFrameBuffer& Buffer() { return m_buffer; }
    CPlayFileList& List() { return m_list; }
    const std::string& Path() const { return m_path; }
    const std::string& Aux() const { return m_aux; }

    // Makes a record file for a path by its extension and opens it.
    static CBaseRecordFile* OpenRecordFile(const char* path, bool read, const char* aux, bool refuse_variant,
                                           const backupspecialinfo_t* info, int* result);

private:
    int OpenListFromStart();

    CBaseRecordFile* m_file = nullptr;
    CRecordFrameBuffer m_buffer;
    CPlayFileList m_list;
    std::string m_path;
    std::string m_aux;
};
