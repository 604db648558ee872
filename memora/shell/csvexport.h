// CCsvExport: a document's lists as a CSV file (RFC 4180), for a spreadsheet
// or a script. A comparison result gives one pair a line, "first,second,size";
// a knowledge document one file a line, "path,status,size" with status
// "known" (left list) or "unknown" (right list). The first line names the
// columns. Paths are written as the file system's bytes; a field holding a
// comma, a quote or a line break is quoted, its quotes doubled. The size is
// that of the file (the first of a pair) when written, empty when it is gone.
// The file appears whole or not at all.
#pragma once

#include "memora/shell/memoradoc.h"

#include <QString>

class CCsvExport {
public:
    // Writes the document's lists to strFile; false, with *pstrError saying
    // why, when it cannot be written.
    static bool Write(const QString& strFile, CMemoraDoc& doc, QString* pstrError);
    // The field as CSV: quoted when it must be.
    static std::string Field(const std::string& value);
};
