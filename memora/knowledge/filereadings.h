// CFileReadings: which files of a walk need not be read again.
//
// A knowledge base remembers, for each file read on this machine, the file
// as listed before the reading and the record the reading matched or made
// (CFileReading). A walk loads this machine's readings of its own tree whose
// records are still there once, when it starts, and asks for each file it lists whether
// one of them can stand for reading it. It can only when all of these hold:
//   - the reading was made on this machine (its /etc/machine-id);
//   - the path as stored, device, inode, length, modification and change
//     times all equal the listing's: a write changes the modification
//     time, a content put back under an old modification time the change
//     time, a rename over the file the inode;
//   - both times are older than the reading by more than kRacyNs, the
//     coarsest timestamps met (FAT's two seconds): a file changed within
//     the tick of its reading could show the same times after the change;
//   - the file lies on a file system whose inode numbers are stable (not a
//     network, FUSE or overlay file system).
// Everything else is read, and so is every file when the walk rereads.
#pragma once

#include "memora/knowledge/filereading.h"

#include <cstdint>
#include <string>
#include <unordered_map>

class CKnowledgeBase;

class CFileReadings {
public:
    static constexpr int64_t kRacyNs = 2'000'000'000; // a time this close to the reading is racy

    // The readings of base for a walk of the tree strFolder (an absolute
    // directory ending in '/'; "/" or empty for every reading) starting
    // now; none with bReread.
    CFileReadings(CKnowledgeBase& base, const std::string& strFolder, bool bReread);

    // The record that a trusted reading of the file at strPath, listed
    // with identity, names; 0 when the file is to be read.
    int64_t Remembered(const std::string& strPath, const CFileIdentity& identity);
    // The reading to remember for the file at strPath, read in this walk
    // after it was listed with identity; readAtNs 0 when none is to be
    // remembered (no machine id, a file system whose inodes are not stable).
    CFileReading Fresh(const std::string& strPath, const CFileIdentity& identity);

    // The id of this machine (/etc/machine-id); empty when there is none.
    static const std::string& MachineId();

private:
    bool IsStable(const std::string& strPath, dev_t device);

    std::unordered_map<std::string, CFileReading> m_readings; // by path as stored
    std::unordered_map<dev_t, bool> m_stableDevices;          // device -> inodes are stable
    int64_t m_nStartNs;                                       // when the walk began
};
