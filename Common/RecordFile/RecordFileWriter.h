#pragma once
// One recording written as it arrives (a download): the record file chosen
// by the name's extension (or a bare file of padded buffers), each frame
// written from an aligned copy, and at the end either finished, whole only
// when every write and the close succeeded and the frames given left some
// in the file (a record file begins at its first 'I' frame: a recording
// without one, sound alone, leaves none), or put aside under a name that
// says it is not whole (removed when it holds nothing).
//
// Threads: none of its own; one thread at a time uses an object.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBaseRecordFile;
struct backupspecialinfo_t;

class CRecordFileWriter {
public:
    CRecordFileWriter();
    // A file still open is not whole: it is put aside.
    ~CRecordFileWriter();
    CRecordFileWriter(const CRecordFileWriter&) = delete;
    CRecordFileWriter& operator=(const CRecordFileWriter&) = delete;

    // Opens name for writing. 0, or -1 for a name without an extension (not
    // bare) and for a file that cannot be made or opened; a file the failed
    // open made is removed again.
    int Open(const std::string& name, bool bare, const char* aux, bool refuse_variant,
             const backupspecialinfo_t* info);
    bool IsOpen() const { return static_cast<bool>(m_file); }
    const std::string& Name() const { return m_name; }

    // One frame (or bare block) of length bytes: write_standard_frame's
    // result (negative a failure, 2 a new day).
    int Write(const void* data, uint32_t length);

    // Closes a file that was received to its end: 0 when it is whole;
    // otherwise (also when frames were given and none was stored) it is put
    // aside and the result is -1. 0 when none is open.
    int Finish();
    // Closes a file that is not whole and puts it aside.
    void SetAside();

private:
    std::unique_ptr<CBaseRecordFile> m_file;
    std::string m_name;
    bool m_bare = false;
    bool m_given = false;       // a frame (or block) was given
    bool m_holds_data = false;  // one was stored
    std::vector<uint64_t> m_scratch;  // an aligned copy of the frame being written
};
