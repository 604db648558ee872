// FileFinder: the directory-entry search behind the directory chooser. It
// runs one search over a pattern (a directory path followed by a last part
// that may hold * and ?) through the program's directory search, so the
// chooser sees the same entries, in the same order, as every walk: "." and
// ".." first, then byte-wise order, regular files and directories only.
//
// During a search the path buffer holds the current entry's full path: the
// pattern with its last part replaced by the entry's name. A pattern longer
// than the buffer holds (259 characters) finds nothing. A search ends, and
// its listing is released, when FindNext reports no entry, when a new search
// starts, or with the object.
#pragma once

#include <string>

#include "memora/knowledge/filefind.h"

class FileFinder {
public:
    static constexpr std::size_t kPathBuffer = 260; // characters, terminator included

    FileFinder();

    // Starts a search on pattern. 0 with the first entry current, 1 when
    // nothing matches, the pattern is empty or does not fit the buffer.
    int FindFirst(const std::string& pattern);
    // 0 with the next entry current, 1 when no entry is left (the search ends).
    int FindNext();
    // FindFirst, then FindNext until the current entry is a directory other
    // than "." and "..". 0 with that entry current, 1 when the search ends.
    int FindFirstDirectory(const std::string& pattern);

    // The current entry's name, its full path, and whether it is a directory.
    std::string GetEntryName() const;
    const std::string& GetPath() const { return m_strPath; }
    bool IsDirectory() const { return m_bDirectory; }

    // Ends the running search, if any.
    void Close();

private:
    std::string m_strPath; // pattern's directory part + current entry's name
    std::size_t m_nNameAt; // where the name begins in m_strPath
    CFileFind m_find;      // the running search (the handle)
    bool m_bSearching;     // a search is running
    bool m_bMore;          // the running search has entries after the current
    bool m_bDirectory;     // the current entry is a directory
};
