#pragma once
// The play list of a file instance: list records in order, the index of the
// entry whose file is open, and opening the next entry that opens.
#include <cstdint>
#include <vector>

#include "WJPlay.h"

// One entry, laid out as an entry of the V1 list request.
typedef WJPlayNewOpenPlayFileListExEntryV1 WJPlayFileListRecord;

class CPlayFileList {
public:
    void Clear();
    size_t Count() const { return m_records.size(); }
    const WJPlayFileListRecord& At(size_t i) const { return m_records[i]; }
    size_t Index() const { return m_index; }
    void SetIndex(size_t i) { m_index = i; }

    // The three request forms, copied into zeroed records.
    void Assign(const WJPlayFileListEntry* entries, unsigned long count);
    void Assign(const WJPlayNewOpenPlayFileListExParam* param);
    void Assign(const WJPlayNewOpenPlayFileListExParamV1* param);

    // Opens entries from the current index on with `open`, advancing past
    // every one that fails. The last result (-1 for an empty rest).
    template <class Open>
    int OpenFromIndex(Open open)
    {
        int result = -1;
        for (; m_index < m_records.size(); ++m_index) {
            result = open(m_records[m_index].path, m_records[m_index].aux);
            if (result == 0)
                return 0;
        }
        return result;
    }

private:
    std::vector<WJPlayFileListRecord> m_records;
    size_t m_index = 0;
};
