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

class CPlayFileSource {
public:
    static constexpr int kFrameBufBytes = CBaseRecordFile::kScratchFrameBytes;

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
    __WJ_FRAME_S__* FrameBuf() const { return reinterpret_cast<__WJ_FRAME_S__*>(m_frame_buf); }
    CPlayFileList& List() { return m_list; }
    const std::string& Path() const { return m_path; }
    const std::string& Aux() const { return m_aux; }

    // Makes a record file for a path by its extension and opens it.
    static CBaseRecordFile* OpenRecordFile(const char* path, bool read, const char* aux, bool refuse_variant,
                                           const backupspecialinfo_t* info, int* result);

private:
    int OpenListFromStart();

    CBaseRecordFile* m_file = nullptr;
    uint8_t* m_frame_buf = nullptr;
    CPlayFileList m_list;
    std::string m_path;
    std::string m_aux;
};
