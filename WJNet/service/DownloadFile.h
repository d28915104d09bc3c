#pragma once
// The file a download writes (CRecordFileWriter's calls), shared by the
// download's writer (its task, or an inner client's io thread) and its
// stop. The stop ends the writing at once on its own thread, an io thread
// too: once it has returned, a file that was whole is closed under its name
// already and the one under way is put aside (closed with its index, then
// renamed as partial, or removed when it holds nothing), and nothing on
// disk changes any more: later frames are neither written nor given a file.
//
// Threads: any. m_mutex guards the writer and the ended flag. It is held
// only for the file's own work (a write, a close with its index, a rename),
// never while a callback runs or anything waits for another thread, so a
// stop on an io thread may take it.
#include <cstdint>
#include <mutex>
#include <string>

#include "RecordFileWriter.h"

struct backupspecialinfo_t;

class DownloadFile {
public:
    DownloadFile() = default;
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    // As CRecordFileWriter; once ended, Open and Write fail (-1) and make
    // nothing.
    int Open(const std::string& name, bool bare, const char* aux, bool refuse_variant,
             const backupspecialinfo_t* info);
    bool IsOpen() const;
    int Write(const void* data, uint32_t length);
    int Finish();
    void SetAside();

    // The writing ends: the file under way is put aside, and every later
    // Open and Write fails.
    void End();

private:
    mutable std::mutex m_mutex;
    CRecordFileWriter m_writer;
    bool m_ended = false;
};
