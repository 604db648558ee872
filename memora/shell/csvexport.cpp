// CCsvExport: writing a document's lists as CSV.
#include "memora/shell/csvexport.h"

#include <QSaveFile>
#include <sys/stat.h>

namespace {

// The file's size as text; empty for a file that is gone.
std::string SizeField(const std::string& path) {
    // lstat does not follow links, so a symbolic link gives its own size and not that of its
    // target.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? std::to_string(st.st_size) : std::string();
}

// The size goes in unquoted: it is digits or empty and can never hold a character that needs
// quoting. Lines end in CR LF.
std::string Line(const std::string& a, const std::string& b, const std::string& size) {
    return CCsvExport::Field(a) + ',' + CCsvExport::Field(b) + ',' + size + "\r\n";
}

} // namespace

std::string CCsvExport::Field(const std::string& value) {
    // A value with none of these four characters goes out as it is. Otherwise it is wrapped in
    // quotes and each inner quote is doubled: a"b becomes "a""b".
    if (value.find_first_of(",\"\r\n") == std::string::npos)
        return value;
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

bool CCsvExport::Write(const QString& strFile, CMemoraDoc& doc, QString* pstrError) {
    QSaveFile file(strFile);
    if (!file.open(QIODevice::WriteOnly)) {
        *pstrError = file.errorString();
        return false;
    }
    const CPathList& left = doc.GetLeftList();
    const CPathList& right = doc.GetRightList();
    // The result of write is not looked at here because QSaveFile remembers a failed write and
    // commit() then returns false.
    auto put = [&file](const std::string& line) { file.write(line.data(), qint64(line.size())); };
    if (doc.m_nDisplayMode == CMemoraDoc::ComparisonDisplay) {
        put("first,second,size\r\n");
        // Row i pairs left[i] with right[i], and the loop ends with the shorter list.
        for (size_t i = 0; i < left.size() && i < right.size(); ++i)
            put(Line(left[i], right[i], SizeField(left[i])));
    } else {
        put("path,status,size\r\n");
        for (const std::string& path : left)
            put(Line(path, "known", SizeField(path)));
        for (const std::string& path : right)
            put(Line(path, "unknown", SizeField(path)));
    }
    // The data sits in a temporary file until commit() renames it over strFile, so an earlier file
    // of that name stays untouched on failure.
    if (!file.commit()) {
        *pstrError = file.errorString();
        return false;
    }
    return true;
}
