// The four check and add workers: walks that hand every file to a knowledge
// document, either to be checked against its knowledge or to be added to it,
// and that refresh the document's views at files 1, 51, 101 and so on so
// that the lists grow visibly during a long walk.
//
// The document is reached through CWorkerDocument, which the knowledge
// document implements; the workers neither own it nor touch its lists or its
// database themselves. When the walk has taken a file's fingerprint ahead,
// the workers hand it over with the path, so the document need not read the
// file again.
#pragma once

#include <string>

#include "memora/knowledge/filewalker.h"

class CWorkerDocument {
public:
    virtual ~CWorkerDocument() = default;

    // Puts path into the left list when its content is known, else into the
    // right list.
    virtual void CheckFile(const std::string& path) = 0;

    // Adds the file at path to the knowledge; a file that cannot be read is
    // skipped.
    virtual void AddFile(const std::string& path) = 0;

    // The same two with the file's fingerprint taken already (invalid when
    // the file could not be read). Base: CheckFile(path) and AddFile(path).
    virtual void CheckPrepared(const std::string& path, const CFileFingerprint& fp);
    virtual void AddPrepared(const std::string& path, const CFileFingerprint& fp);

    // Asked of each file as the walk lists it, before anything reads it:
    // the record that a remembered reading of the file names, when the
    // document trusts it (CFileReadings); the file is then not read. 0: read
    // the file. Base: 0.
    virtual int64_t Remembered(const std::string& path, const CFileIdentity& identity);
    // Told just before each file is handed over: the identity the listing
    // gave it and what Remembered answered. Base: nothing.
    virtual void Listed(const CFileIdentity& identity, int64_t remembered);

    // Brings every view in line with the lists (no sender, hint 0, no hint
    // object).
    virtual void UpdateAllViews() = 0;
};

// Checks every file of a tree: CheckDir("/dir/*.*").
class CCheckDirWalker : public CPatternWalker {
public:
    CCheckDirWalker(CWorkerDocument* doc, const std::string& pattern);
    bool OnFile(const CFileFind& find) override;
    CFingerprintPlan PlanFingerprints(const CFileFind& find) override;
    bool UsesFingerprints() const override { return true; }
    bool WatchesDirectories() const override { return false; } // OnDirectory is the base one

protected:
    CWorkerDocument* m_pDoc; // the target document; not owned
};

// Adds every file of a tree to the knowledge.
class CAddDirWalker : public CPatternWalker {
public:
    CAddDirWalker(CWorkerDocument* doc, const std::string& pattern);
    bool OnFile(const CFileFind& find) override;
    CFingerprintPlan PlanFingerprints(const CFileFind& find) override;
    bool UsesFingerprints() const override { return true; }
    bool WatchesDirectories() const override { return false; } // OnDirectory is the base one

protected:
    CWorkerDocument* m_pDoc; // the target document; not owned
};

// Checks the files of a list (filled with AddPath before Run).
class CCheckListWalker : public CListWalker {
public:
    explicit CCheckListWalker(CWorkerDocument* doc);
    bool OnFile(const CFileFind& find) override;
    CFingerprintPlan PlanFingerprints(const CFileFind& find) override;
    bool UsesFingerprints() const override { return true; }

protected:
    CWorkerDocument* m_pDoc; // the target document; not owned
};

// Adds the files of a list to the knowledge.
class CAddListWalker : public CListWalker {
public:
    explicit CAddListWalker(CWorkerDocument* doc);
    bool OnFile(const CFileFind& find) override;
    CFingerprintPlan PlanFingerprints(const CFileFind& find) override;
    bool UsesFingerprints() const override { return true; }

protected:
    CWorkerDocument* m_pDoc; // the target document; not owned
};
