// CMemoraDoc: the knowledge document. One knowledge database file, open for
// the document's lifetime, and two lists of full paths that the view shows
// side by side: known files left and unknown files right, or, in the result
// of a directory comparison, the two files of each identical pair.
//
// The "&Know" commands live here: adding and checking directory trees and
// chosen files (each walk runs inside the modal progress window), emptying
// the lists and adding the right list to the knowledge. The workers reach
// the document through CWorkerDocument. Nothing is ever saved through the
// framework: every addition is committed to the database at once, and the
// lists are not part of the knowledge.
//
// A comparison result is opened with g_bOpenTemporary set; such a document
// keeps its path off the recent-file list and deletes its database file when
// it is destroyed.
#pragma once

#include "memora/framework/document.h"
#include "memora/knowledge/additionwriter.h"
#include "memora/knowledge/filedeletion.h"
#include "memora/knowledge/filereadings.h"
#include "memora/knowledge/knowledgebase.h"
#include "memora/knowledge/knowledgeworkers.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CSkippedPaths;
class CWalkFigures;

// An ordered list of full paths, kept as the bytes the file system gave.
using CPathList = std::vector<std::string>;

// Set by a comparison just before it opens its result database; the next
// OnOpenDocument that succeeds takes it over and clears it.
extern bool g_bOpenTemporary;

class CMemoraDoc : public CDocument, public CWorkerDocument {
public:
    CMemoraDoc();
    // Deletes the database file of a temporary document.
    ~CMemoraDoc() override;

    // CWorkerDocument: the workers' view of the document.
    void CheckFile(const std::string& path) override;
    void AddFile(const std::string& path) override;
    void CheckPrepared(const std::string& path, const CFileFingerprint& fp) override;
    void AddPrepared(const std::string& path, const CFileFingerprint& fp) override;
    // A directory walk passes over the files whose remembered readings it
    // trusts (CFileReadings), unless "Reread" in "Settings" is 1.
    int64_t Remembered(const std::string& path, const CFileIdentity& identity) override;
    void Listed(const CFileIdentity& identity, int64_t remembered) override;
    // With bGroup (while a walk runs), additions go to the walk's writer,
    // committed in groups, on a thread of its own with threads enough
    // (CEngineOptions); without, the writer commits the open group and
    // ends, and each addition from now on is committed at once. Throws
    // CDbException when the engine fails; the group is then not stored.
    void GroupAdditions(bool bGroup);
    void UpdateAllViews() override;
    using CDocument::UpdateAllViews;

    // Appends a pair of a comparison result: path to the left list, partner
    // (found identical to it) to the right list.
    void AddPair(const std::string& path, const std::string& partner);
    // Deletes path of the left list through deletion if what the list
    // claimed still holds: that it is identical to a partner of its pairs,
    // or, for an entry without pairs, that the knowledge holds its content
    // under another file, one not deleted by this deletion.
    EDeleteCheck DeleteListed(CFileDeletion& deletion, const std::string& path);
    // Listed files that a deletion found gone; the views mark their entries.
    void MarkGone(const std::string& path) { m_goneFiles.insert(path); }
    const std::set<std::string>& GetGoneFiles() const { return m_goneFiles; }
    // The partners of path's pairs, in the order they were found.
    std::vector<std::string> GetPartners(const std::string& path) const;
    // A comparison result: the directories compared (one and the same for
    // duplicates within a tree). The document's windows are titled after
    // them, not after the temporary database.
    void SetComparedDirectories(const QString& strFirst, const QString& strSecond);
    const QString& GetFirstDirectory() const { return m_strFirstDirectory; }
    const QString& GetSecondDirectory() const { return m_strSecondDirectory; }

    // Records in the knowledge; 0 while the database is closed. When the
    // engine cannot count (a server that went away), the count it gave
    // last plus the records this document appended since: the view paints
    // it, and the failure shows where a command meets it. The same while a
    // walk stores on its writer's thread: the base is then that thread's.
    int32_t GetRecordCount();
    CPathList& GetLeftList() { return m_leftList; }
    CPathList& GetRightList() { return m_rightList; }
    bool IsTemporary() const { return m_bTemporary; }
    // The last walk was stopped (Cancel) before it reached its end: the
    // lists hold only what it got to.
    bool IsWalkStopped() const { return m_bWalkStopped; }
    // Folders and files the last walk (or the comparison whose result this
    // is) could not read and passed over: the lists leave them out.
    size_t GetSkippedCount() const { return m_nSkipped; }
    void SetSkippedCount(size_t nSkipped) { m_nSkipped = nSkipped; }

    // New: the Save As prompt names the file, which is then created (or
    // opened, if it is a knowledge database). No name, no document.
    bool OnNewDocument() override;
    // Opens or creates the database; string 130 and false when neither works.
    bool OnOpenDocument(const QString& strPathName) override;
    // A temporary database never goes on the recent-file list.
    void SetPathName(const QString& strPathName, bool bAddToMRU = true) override;
    // Writes nothing: the database holds every change already.
    bool OnSaveDocument(const QString& strPathName) override;
    void OnCloseDocument() override;
    void DeleteContents() override;

    // Command handlers.
    void OnAddDirectory();   // 32775
    void OnAddFiles();       // 32776
    void OnCheckFiles();     // 32777
    void OnCheckDirectory(); // 32778
    void OnEmptyLeft();      // 32781
    void OnEmptyRight();     // 32782
    void OnAddRightToLeft(); // 32784
    void OnFileExportCsv();  // 32786: the lists as a CSV file, named in a save dialog
    void OnUpdateFileExportCsv(CCmdUI& cmdUI);
    void OnUpdateEmptyLeft(CCmdUI& cmdUI);
    void OnUpdateEmptyRight(CCmdUI& cmdUI);
    void OnUpdateAddRightToLeft(CCmdUI& cmdUI);

    // What the document shows, in m_nDisplayMode.
    enum { KnowledgeDisplay = 0, ComparisonDisplay = 1 };
    int32_t m_nDisplayMode; // KnowledgeDisplay or ComparisonDisplay

    // Before a command that uses the knowledge: a server knowledge base
    // whose connection went away is connected again, and the views show
    // its count. False, after saying why, while the server is still away.
    bool ReconnectIfLost();

private:
    enum class Walk { Add, Check };
    void RunDirectoryCommand(Walk walk);
    void RunFileCommand(Walk walk);
    void Add(CAddition addition);
    void CountCommitted();
    void RunInProgressDialog(CFileWalker& worker, unsigned nIDTitle,
                             const std::function<void(CWalkFigures&)>& setTotals);
    void ShowWalkEnd(const CSkippedPaths& skipped);

    bool m_bTemporary;          // the database file goes when the document goes
    bool m_bWalkStopped;        // the last walk was stopped before its end
    size_t m_nSkipped = 0;      // what the last walk passed over
    int32_t m_nRecordCount;     // the count GetRecordCount gave last, with appends since
    CKnowledgeBase m_knowledge; // open from OnOpenDocument to OnCloseDocument
    std::unique_ptr<CAdditionWriter> m_pAdditions; // while a walk runs, else null
    std::vector<CAddedGroup> m_committed;          // handed back by it, not counted yet
    std::unique_ptr<CFileReadings> m_pReadings;    // during a directory walk, else null
    CFileIdentity m_listed{};                      // the file being handed over, as listed
    int64_t m_nRemembered = 0;                     // the record its trusted reading names, or 0
    bool m_bListed = false;                        // m_listed is the current file's
    QString m_strFirstDirectory;                   // of a comparison result, else empty
    QString m_strSecondDirectory;                  // of a comparison result, else empty
    CPathList m_leftList;                          // known files, or the first file of each pair
    CPathList m_rightList;                         // unknown files, or the second file of each pair
    std::multimap<std::string, std::string> m_partners; // first file -> second, per pair
    std::set<std::string> m_goneFiles;                  // listed files found gone
};
