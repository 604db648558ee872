// CNewDatabaseFile: makes a new database file appear whole or not at all.
//
// A new knowledge database is built in a temporary file beside its path
// (".NAME.new-" and a unique part), synced, and only then published at the
// path: by a rename that never replaces anything where no file was, or, for
// a 0-byte file that stands for a database still to make, by a rename over
// exactly that empty file (the same inode, still empty, checked under a
// lock on it, so two makers never replace each other's database). An
// interruption at any step leaves the path as it was: missing or empty.
// The temporary file is removed when the object goes, unless published, and
// from the moment it is made until then also by a signal that ends the
// process (CRemoveOnSignal); a killed process leaves it behind under its
// hidden name, never at the path. Walks pass over such files of any
// process (IsCreationName).
//
// Its host calls go through the engine's table of file operations
// (CFileOps), which tests replace to fail a step on purpose. It knows
// nothing of what the file holds.
#pragma once

#include <string>
#include <sys/types.h>

class CNewDatabaseFile {
public:
    enum Outcome {
        Published, // the new file is at the path
        Taken,     // another file appeared at the path meanwhile; it stays
        Failed,    // a step failed; the path is as it was
    };

    // For the database at strPath, which is missing (bEmpty false) or a
    // 0-byte regular file (bEmpty true). Makes nothing yet.
    CNewDatabaseFile(const std::string& strPath, bool bEmpty);
    ~CNewDatabaseFile(); // removes the temporary file unless published
    CNewDatabaseFile(const CNewDatabaseFile&) = delete;
    CNewDatabaseFile& operator=(const CNewDatabaseFile&) = delete;

    // Makes the empty temporary file, with the rights the database will
    // have. False when it cannot be made.
    bool Begin();
    const std::string& GetTemporaryPath() const { return m_strTemporary; }
    // Syncs the temporary file and puts it at the path.
    Outcome Publish();

    // Is the file name (no folder) that of a database in the making, or of
    // a side file of one, as any process names them.
    static bool IsCreationName(const std::string& strName);

private:
    void Unregister();
    bool TakeEmptyFile();
    Outcome ReplaceEmptyFile();
    void RemoveTemporary();

    std::string m_strPath;      // where the database goes (links resolved for an empty file)
    std::string m_strTemporary; // the temporary file, empty when none is held
    bool m_bEmpty;              // a 0-byte file is at the path
    dev_t m_nDevice;            // the 0-byte file's device
    ino_t m_nInode;             // and inode
    mode_t m_nMode;             // its rights, which the database keeps
    bool m_bRegistered;         // the temporary file is registered for removal on a signal
};
