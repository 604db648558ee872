// CRecordLayout: the names of the record's fields.
#include "memora/knowledge/recordlayout.h"

#include <cstdio>

// Tests the position against rising bounds, so each numbered group counts from its own first
// column.
std::string CRecordLayout::ColumnName(int nColumn) {
    if (nColumn == 0)
        return "Filename";
    if (nColumn == 1)
        return "Filesize";
    // Column 43 gives 43 - 2, Sample41; column 44 equals FirstChecksum and gives Checksum00.
    char szName[32];
    if (nColumn < FirstChecksum)
        std::snprintf(szName, sizeof szName, "Sample%02d", nColumn - FirstSample);
    else
        std::snprintf(szName, sizeof szName, "Checksum%02d", nColumn - FirstChecksum);
    return szName;
}
