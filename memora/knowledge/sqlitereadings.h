// CSqliteReadings: the readings of files (CFileReading) kept in a
// knowledge database file, beside its records, on the store's connection.
//
//   table KnowReading(Machine TEXT, Path TEXT, Device, Inode, Length,
//         ModifiedNs, ChangedNs, ReadAtNs, Record INTEGER = KnowFile's rowid),
//         primary key (Machine, Path), without rowid;
//   trigger KnowReadingTie removes the readings of a record with it, so a
//         rowid used again never names a reading's record (records are
//         only appended: no index serves it).
//
// The table is made with a new base, and on the first open of one that
// lacks it; KnowFile
// and its 54 columns are never touched. A base on which it cannot be made
// is used without readings (Define gives null). Engine failures throw
// CDbException with the engine's message.
#pragma once

#include "memora/knowledge/filereading.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class CSqliteReadings {
public:
    // The statements that make the table and its trigger, for a database
    // being built.
    static const std::vector<const char*>& DefineStatements();
    // The readings of the open database, making their table when it is
    // missing; null when that cannot be done.
    static std::unique_ptr<CSqliteReadings> Define(sqlite3* pDatabase);
    ~CSqliteReadings();
    CSqliteReadings(const CSqliteReadings&) = delete;
    CSqliteReadings& operator=(const CSqliteReadings&) = delete;

    // Every reading of strMachine whose record is still there, of the
    // paths under strFolder (see CKnowledgeStore::ForEachReading).
    void ForEach(const std::string& strMachine, const std::string& strFolder,
                 const std::function<void(const std::string&, const CFileReading&)>& visit);
    // Stores the readings into the transaction under way (bInTransaction),
    // else into one of their own.
    void Store(const std::string& strMachine,
               const std::vector<std::pair<std::string, CFileReading>>& readings,
               bool bInTransaction);

private:
    explicit CSqliteReadings(sqlite3* pDatabase) : m_pDatabase(pDatabase) {}
    sqlite3_stmt* Prepare(const char* pszSql);
    void Execute(const char* pszSql);
    [[noreturn]] void Throw();

    sqlite3* m_pDatabase;                   // the store's connection; not owned
    sqlite3_stmt* m_pStore = nullptr;       // replaces the reading of one path
    sqlite3_stmt* m_pSelect = nullptr;      // one machine's readings with a record
    sqlite3_stmt* m_pSelectUnder = nullptr; // the same, of one folder's paths
};
