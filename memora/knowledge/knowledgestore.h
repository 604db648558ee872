// CKnowledgeStore: where the records of a knowledge base are kept.
//
// The knowledge base (CKnowledgeBase) decides what a record means: when a
// file is the same file, when content matches, what is added. A store only
// keeps records and finds them: it opens or creates the place that holds
// them, appends records, hands out the records of one length in
// (length, insertion) order, counts them and walks them all in insertion
// order. Two stores exist, one on a SQLite file and one on a PostgreSQL
// server; all SQL of the program lives in them.
//
// A record is a CFileFingerprint (its 54 fields, and the digest of its
// content when one is known) plus an id the store gives it, which orders
// records by insertion.
//
// Failures: Open reports false; every other engine failure throws
// CDbException with the engine's message, and leaves the store usable for
// the next call where the engine allows. A connection to a server that went
// away does not come back by itself: IsLost says so, and Close and Open again
// connect anew.
#pragma once

#include "memora/knowledge/filefingerprint.h"
#include "memora/knowledge/filereading.h"
#include "memora/knowledge/status.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class CKnowledgeStore {
public:
    // What a seek asks of the records of one length, besides the length.
    enum class Match {
        Length,      // every record of the length
        Samples,     // and the 42 sample bytes of the key
        Fingerprint, // and its samples and checksums
        File         // and its fingerprint and its name, ignoring ASCII case
    };

    virtual ~CKnowledgeStore() = default;

    // Opens the knowledge base at the address. With bCreate, creates it when
    // nothing is there yet (a missing or 0-byte file; a missing or empty
    // schema); what is there and is no knowledge base is never touched.
    // False when it can be neither opened nor created; GetOpenStatus then
    // says why, without any password.
    virtual bool Open(const std::string& strAddress, bool bCreate) = 0;
    // Closes whatever is open; may be called repeatedly.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual const CStatus& GetOpenStatus() const = 0;
    // True when the store is open on a connection that is gone for good (its
    // server stopped or restarted): every call fails until Close and Open.
    // May look at the connection without waiting. A store that keeps no
    // connection never loses it.
    virtual bool IsLost() { return false; }

    // From now on additions may be gathered into large transactions that
    // are never synced, committed every so often, at Flush and at Close
    // (quietly); lookups see them before. A store that cannot do so commits
    // each addition as ever.
    virtual void GatherAdditions() = 0;
    // Commits the additions gathered so far; throws CDbException when that
    // fails.
    virtual void Flush() = 0;

    // One addition: from BeginAddition to CommitAddition nothing else
    // stores a record of the fingerprint's content (its length, samples
    // and checksums), in this process or any other, so a test "stored
    // already" and the append that follows it hold together; a store may
    // hold off more than that. An addition not committed when the next
    // begins, or when the store closes, is rolled back.
    virtual void BeginAddition(const CFileFingerprint& fp) = 0;
    virtual void CommitAddition() = 0;
    virtual void RollbackAddition() = 0;

    // A group of additions: from BeginGroup to CommitGroup every addition
    // (BeginAddition to CommitAddition) is part of one transaction, which
    // CommitGroup commits as an addition alone is committed. Until then no
    // other connection sees any of them, and RollbackGroup, a failure or the
    // end of the process takes the whole group back. contents are the
    // fingerprints the group adds: what BeginAddition holds off for one
    // content is held off here for all of them, taken in one fixed order so
    // that two groups never wait for each other. Within a group a lookup
    // need not see the group's own appends (the caller tells the group's
    // files apart itself). Not while additions are gathered.
    virtual void BeginGroup(const std::vector<CFileFingerprint>& contents) = 0;
    virtual void CommitGroup() = 0;
    virtual void RollbackGroup() = 0;

    // Does any record have this length.
    virtual bool HasLength(int32_t nSize) = 0;
    // Starts handing out the records of key's length that agree with key as
    // nMatch asks, in insertion order; false when there is none. The walk
    // stands on the first of them.
    virtual bool Seek(const CFileFingerprint& key, Match nMatch) = 0;
    // The record the walk stands on, and its id.
    virtual void Read(CFileFingerprint& fp, int64_t& nRecord) = 0;
    // On to the next record; false at the end of the walk.
    virtual bool MoveNext() = 0;
    // Ends the walk under way, if any.
    virtual void EndSeek() = 0;

    // Appends the record (with its digest when it has one).
    virtual void Append(const CFileFingerprint& fp) = 0;
    // Gives a stored record its digest.
    virtual void StoreDigest(int64_t nRecord, const CFileFingerprint& fp) = 0;
    // Exact number of records.
    virtual int64_t CountRecords() = 0;
    // Every record in insertion order, until visit returns false.
    virtual void ForEachRecord(const std::function<bool(const CFileFingerprint&)>& visit) = 0;
    // What tells this knowledge base apart from any other one: the same for
    // two stores open on one base, however their addresses are written.
    virtual std::string GetIdentity() = 0;

    // The readings of files (CFileReading) kept beside the records, each
    // under the path as stored and the machine it was made on. A store that
    // keeps none does nothing here and answers 0.
    //
    // The id of the record the last Append made.
    virtual int64_t LastAppended() { return 0; }
    // Every reading made on strMachine whose record is still there and
    // whose path lies under strFolder: an absolute directory ending in '/'
    // (a walk's), whose readings are those of FolderReadingsEnd; "/" or
    // empty for every reading. The store asks for that range of paths only.
    virtual void
    ForEachReading(const std::string& strMachine, const std::string& strFolder,
                   const std::function<void(const std::string&, const CFileReading&)>& visit) {
        (void)strMachine;
        (void)strFolder;
        (void)visit;
    }
    // Stores the readings, each replacing the one of its path and machine:
    // inside the addition or group under way, else in one transaction of
    // their own.
    virtual void StoreReadings(const std::string& strMachine,
                               const std::vector<std::pair<std::string, CFileReading>>& readings) {
        (void)strMachine;
        (void)readings;
    }
};
