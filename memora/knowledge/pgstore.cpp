// CPgStore: the server knowledge base over libpq.
//
// Every statement is prepared once per connection with typed parameters and
// run with its values in binary form; results come back in binary form too.
// Names and other values never enter the SQL text. The one identifier that
// does, the schema, is quoted by libpq (PQescapeIdentifier); numbers in the
// SQL are the program's own constants.
//
// A seek fetches the matching records of one length at once: lookups narrow
// them by samples (and checksums), so they are few. ForEachRecord pages
// through the table by record id instead, so a base of millions of records
// is never held in memory whole.
#include "memora/knowledge/pgstore.h"

#include "memora/knowledge/dbaddress.h"
#include "memora/knowledge/dbexception.h"
#include "memora/knowledge/recordlayout.h"

#include <libpq-fe.h>
#include <poll.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <limits>

// Parameter values in binary form, for PQexecPrepared.
class CPgParams {
public:
    void Int16(int16_t n) {
        uint16_t v = htons(uint16_t(n));
        Bytes(&v, sizeof v);
    }
    void Int32(int32_t n) {
        uint32_t v = htonl(uint32_t(n));
        Bytes(&v, sizeof v);
    }
    void Int64(int64_t n) {
        uint32_t v[2] = {htonl(uint32_t(uint64_t(n) >> 32)), htonl(uint32_t(n))};
        Bytes(v, sizeof v);
    }
    void Bytes(const void* p, size_t n) {
        m_values.emplace_back(static_cast<const char*>(p), n);
        m_bNull.push_back(false);
    }
    void Null() {
        m_values.emplace_back();
        m_bNull.push_back(true);
    }
    // The values and their lengths, valid while this object lives unchanged.
    void Finish() {
        m_pointers.clear();
        m_lengths.clear();
        for (size_t i = 0; i < m_values.size(); ++i) {
            m_pointers.push_back(m_bNull[i] ? nullptr : m_values[i].data());
            m_lengths.push_back(int(m_values[i].size()));
        }
    }
    int Count() const { return int(m_values.size()); }
    const char* const* Values() const { return m_pointers.data(); }
    const int* Lengths() const { return m_lengths.data(); }

private:
    std::vector<std::string> m_values; // each value's bytes
    std::vector<bool> m_bNull;         // the value is NULL
    std::vector<const char*> m_pointers;
    std::vector<int> m_lengths;
};

namespace {

const int32_t kApplicationId = 0x4D4B4E57;                // "MKNW": marks a knowledge base
const int32_t kVersion = 1;                               // layout version of the schema
const int32_t kCreateLockClass = kApplicationId;          // first key of the creation lock
const int kCountSlots = 64;                               // rows of KnowCount
const int kScanPage = 1000;                               // records per page of ForEachRecord
const int kRecordColumn = CRecordLayout::ColumnCount;     // the id, after the 54 fields
const int kDigestColumn = CRecordLayout::ColumnCount + 1; // the digest, or NULL
const int kBinary = 1;                                    // libpq's format code for binary values
const char kLostConnection[] = "lost the connection to the knowledge base server: ";

// Type oids of the parameters (pg_type).
const unsigned kByteaOid = 17;
const unsigned kInt8Oid = 20;
const unsigned kInt2Oid = 21;
const unsigned kInt4Oid = 23;
const unsigned kTextOid = 25;

// Statement names.
const char kHas[] = "has";
const char kSeekLength[] = "seek_length";
const char kSeekSamples[] = "seek_samples";
const char kSeekFingerprint[] = "seek_fingerprint";
const char kSeekFile[] = "seek_file";
const char kAppend[] = "append";
const char kAppendAs[] = "append_as";
const char kReserve[] = "reserve";
const char kReadings[] = "readings";
const char kStoreReading[] = "store_reading";
const char kDigest[] = "digest";
const char kCount[] = "count";
const char kScan[] = "scan";
const char kLock[] = "lock";

enum class Found { Absent, Empty, KnowledgeBase, Foreign };

int16_t GetInt16(const PGresult* pResult, int nRow, int nColumn) {
    uint16_t v;
    std::memcpy(&v, PQgetvalue(pResult, nRow, nColumn), sizeof v);
    return int16_t(ntohs(v));
}

int32_t GetInt32(const PGresult* pResult, int nRow, int nColumn) {
    uint32_t v;
    std::memcpy(&v, PQgetvalue(pResult, nRow, nColumn), sizeof v);
    return int32_t(ntohl(v));
}

int64_t GetInt64(const PGresult* pResult, int nRow, int nColumn) {
    uint32_t v[2];
    std::memcpy(v, PQgetvalue(pResult, nRow, nColumn), sizeof v);
    return int64_t((uint64_t(ntohl(v[0])) << 32) | ntohl(v[1]));
}

// The record in row nRow of a result of the select list below.
void ReadRow(const PGresult* pResult, int nRow, CFileFingerprint& fp, int64_t& nRecord) {
    fp.SetName(
        std::string(PQgetvalue(pResult, nRow, 0), size_t(PQgetlength(pResult, nRow, 0))).c_str());
    fp.SetSize(GetInt32(pResult, nRow, 1));
    uint8_t bySamples[CFileFingerprint::SampleBytes];
    for (int i = 0; i < CFileFingerprint::SampleBytes; ++i)
        bySamples[i] = uint8_t(GetInt16(pResult, nRow, CRecordLayout::FirstSample + i) & 0xFF);
    fp.SetSamples(bySamples);
    int32_t nChecksums[CFileFingerprint::ChecksumCount];
    for (int i = 0; i < CFileFingerprint::ChecksumCount; ++i)
        nChecksums[i] = GetInt32(pResult, nRow, CRecordLayout::FirstChecksum + i);
    fp.SetChecksums(nChecksums);
    nRecord = GetInt64(pResult, nRow, kRecordColumn);
    const bool bDigest = !PQgetisnull(pResult, nRow, kDigestColumn) &&
                         PQgetlength(pResult, nRow, kDigestColumn) == CFileFingerprint::DigestBytes;
    fp.SetDigest(bDigest
                     ? reinterpret_cast<const uint8_t*>(PQgetvalue(pResult, nRow, kDigestColumn))
                     : nullptr);
}

// The 54 fields as parameters $1 to $54.
void AddRecord(CPgParams& params, const CFileFingerprint& fp) {
    params.Bytes(fp.GetName().data(), fp.GetName().size());
    params.Int32(fp.GetSize());
    for (int i = 0; i < CFileFingerprint::SampleBytes; ++i)
        params.Int16(fp.GetSamples()[i]);
    for (int i = 0; i < CFileFingerprint::ChecksumCount; ++i)
        params.Int32(fp.GetChecksums()[i]);
}

std::string Quoted(const std::string& strName) {
    return "\"" + strName + "\"";
}

// The key NameIdx holds for a name (bytea): its bytes written out as text
// (encode's escape form, one to one, letters kept as they are), A to Z
// folded to a to z, hashed so that a long name still fits an index row.
// Two names have one key when they are equal ignoring ASCII case (and,
// rarely, by a collision, which the comparison of the names then refuses).
std::string NameKeySql(const std::string& strName) {
    return "md5(translate(encode(" + strName +
           ", 'escape'), 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz'))";
}

// The field's declared type in the schema.
const char* ColumnType(int nColumn) {
    if (nColumn == 0)
        return "bytea";
    return nColumn >= CRecordLayout::FirstSample && nColumn < CRecordLayout::FirstChecksum
               ? "smallint"
               : "integer";
}

// The key of an addition's lock: the content, folded to 32 bits (FNV-1a).
int32_t ContentKey(const CFileFingerprint& fp) {
    uint32_t nHash = 2166136261u;
    auto fold = [&](const void* p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            nHash = (nHash ^ static_cast<const uint8_t*>(p)[i]) * 16777619u;
    };
    const int32_t nSize = fp.GetSize();
    fold(&nSize, sizeof nSize);
    fold(fp.GetSamples(), CFileFingerprint::SampleBytes);
    fold(fp.GetChecksums(), sizeof(int32_t) * CFileFingerprint::ChecksumCount);
    return int32_t(nHash);
}

// What a group's lookup "stored already" is filed under: the name as
// given, the length, the samples and the checksums.
std::string FileKey(const CFileFingerprint& fp) {
    std::string strKey = fp.GetName();
    strKey += '\0';
    fp.AppendFingerprintKey(strKey);
    return strKey;
}

std::string TrimmedMessage(const char* pszMessage) {
    std::string strMessage = pszMessage ? pszMessage : "";
    while (!strMessage.empty() && std::strchr(" \t\r\n", strMessage.back()))
        strMessage.pop_back();
    return strMessage.empty() ? "the knowledge base server failed" : strMessage;
}

} // namespace

CPgStore::CPgStore()
    : m_pConn(nullptr), m_nSchemaOid(0), m_pRows(nullptr), m_nRow(0), m_bInAddition(false),
      m_bBeginPending(false), m_bAppendPending(false), m_bLost(false), m_nLockKey(0),
      m_bInGroup(false), m_nLastAppended(0), m_nSequence(0), m_bReadsReadings(false),
      m_bStoresReadings(false) {}

CPgStore::~CPgStore() {
    Close();
}

bool CPgStore::Open(const std::string& strAddress, bool bCreate) {
    Close();
    m_openStatus = CStatus();
    CDbAddress address(strAddress);
    m_strMask = strAddress;
    if (!address.IsServer()) {
        m_openStatus = CStatus(CStatus::Code::Invalid, "not a server address");
        return false;
    }
    m_strSchemaName = address.GetSchema();
    if (m_strSchemaName.find('\0') != std::string::npos) { // the server would read less of it
        m_openStatus = CStatus(CStatus::Code::Invalid, "forbidden value %00 in the schema name");
        return false;
    }
    if (!Connect(address.GetConnectionUri()))
        return false;
    try {
        if (!FindOrCreate(bCreate)) {
            Close();
            return false;
        }
        PrepareStatements();
    } catch (const CDbException& e) {
        m_openStatus = e.GetStatus();
        Close();
        return false;
    }
    return true;
}

void CPgStore::Close() {
    EndSeek();
    if (m_pConn)
        PQfinish(m_pConn); // the server rolls back an addition under way
    m_pConn = nullptr;
    m_bInAddition = m_bBeginPending = m_bAppendPending = m_bLost = m_bInGroup = false;
    m_grouped.clear();
    m_groupedIds.clear();
    m_reserved.clear();
    m_groupReadings.clear();
    m_nLastAppended = m_nSequence = 0;
    m_bReadsReadings = m_bStoresReadings = false;
    DropPrefetched();
}

// A stopping server sends its farewell and closes the socket: the reads go
// on while the socket has something to give, up to the end it may reach.
bool CPgStore::IsLost() {
    if (!m_pConn)
        return false;
    pollfd socket{PQsocket(m_pConn), POLLIN, 0};
    while (!m_bLost && PQstatus(m_pConn) == CONNECTION_OK && socket.fd >= 0 &&
           poll(&socket, 1, 0) > 0) {
        if (PQconsumeInput(m_pConn) == 0)
            m_bLost = true;
        PQisBusy(m_pConn); // takes in what was read, a notice or the farewell
    }
    return m_bLost || PQstatus(m_pConn) == CONNECTION_BAD;
}

bool CPgStore::Connect(const std::string& strUri) {
    const char* const pszKeywords[] = {"dbname", "fallback_application_name", nullptr};
    const char* const pszValues[] = {strUri.c_str(), "memora", nullptr};
    m_pConn = PQconnectdbParams(pszKeywords, pszValues, 1);
    if (!m_pConn || PQstatus(m_pConn) != CONNECTION_OK) {
        m_openStatus = CStatus(CStatus::Code::IoError,
                               CDbAddress(m_strMask).Mask(TrimmedMessage(
                                   m_pConn ? PQerrorMessage(m_pConn) : "out of memory")));
        Close();
        return false;
    }
    PQsetNoticeProcessor(
        m_pConn, [](void*, const char*) {}, nullptr);
    char* pszQuoted = PQescapeIdentifier(m_pConn, m_strSchemaName.data(), m_strSchemaName.size());
    if (!pszQuoted) {
        m_openStatus = CStatus(CStatus::Code::IoError, TrimmedMessage(PQerrorMessage(m_pConn)));
        Close();
        return false;
    }
    m_strSchema = pszQuoted;
    PQfreemem(pszQuoted);
    return true;
}

// Finds the knowledge base, or makes it where nothing is. One transaction
// under a lock on the schema's name, so two first opens make it once.
bool CPgStore::FindOrCreate(bool bCreate) {
    Command("BEGIN");
    PQclear(RunText("SELECT pg_advisory_xact_lock(" + std::to_string(kCreateLockClass) +
                        ", hashtext($1))",
                    {m_strSchemaName}));
    Found found = Found(Recognise());
    if (found == Found::KnowledgeBase || (bCreate && found != Found::Foreign)) {
        if (found != Found::KnowledgeBase)
            Define();
        else if (bCreate)
            AddMissingIndex();
        if (found == Found::KnowledgeBase)
            AddMissingReadings();
        Command("COMMIT");
        PGresult* pResult =
            RunText("SELECT oid::bigint FROM pg_namespace WHERE nspname = $1", {m_strSchemaName});
        m_nSchemaOid = uint32_t(std::stoll(PQgetvalue(pResult, 0, 0)));
        PQclear(pResult);
        FindReadingRights();
        return true;
    }
    Command("ROLLBACK");
    m_openStatus =
        found == Found::Foreign
            ? CStatus(CStatus::Code::Invalid,
                      "schema " + m_strSchemaName + " holds something else than a knowledge base")
            : CStatus(CStatus::Code::NotFound, "no knowledge base in schema " + m_strSchemaName);
    return false;
}

// What the schema holds. Only the catalogs are read.
int CPgStore::Recognise() {
    PGresult* pResult =
        RunText("SELECT oid FROM pg_namespace WHERE nspname = $1", {m_strSchemaName});
    if (PQntuples(pResult) == 0) {
        PQclear(pResult);
        return int(Found::Absent);
    }
    const std::string strOid = PQgetvalue(pResult, 0, 0);
    PQclear(pResult);
    pResult = RunText("SELECT (SELECT count(*) FROM pg_class WHERE relnamespace = $1::oid) +"
                      " (SELECT count(*) FROM pg_proc WHERE pronamespace = $1::oid)",
                      {strOid});
    const bool bEmpty = std::string(PQgetvalue(pResult, 0, 0)) == "0";
    PQclear(pResult);
    if (bEmpty)
        return int(Found::Empty);

    // KnowFile's columns in order, with their types.
    pResult = RunText("SELECT a.attname, format_type(a.atttypid, a.atttypmod) FROM pg_attribute a"
                      " JOIN pg_class c ON c.oid = a.attrelid WHERE c.relnamespace = $1::oid"
                      " AND c.relname = 'KnowFile' AND c.relkind = 'r' AND a.attnum > 0"
                      " AND NOT a.attisdropped ORDER BY a.attnum",
                      {strOid});
    bool bSame = PQntuples(pResult) == CRecordLayout::ColumnCount + 1;
    for (int i = 0; bSame && i < CRecordLayout::ColumnCount; ++i)
        bSame = CRecordLayout::ColumnName(i) == PQgetvalue(pResult, i, 0) &&
                std::string(ColumnType(i)) == PQgetvalue(pResult, i, 1);
    bSame = bSame && std::string(PQgetvalue(pResult, kRecordColumn, 0)) == "Record" &&
            std::string(PQgetvalue(pResult, kRecordColumn, 1)) == "bigint";
    PQclear(pResult);
    if (!bSame)
        return int(Found::Foreign);

    pResult = RunText("SELECT count(*) FROM pg_class WHERE relnamespace = $1::oid AND relkind = 'r'"
                      " AND relname IN ('KnowDigest', 'KnowCount', 'KnowMark')",
                      {strOid});
    bSame = std::string(PQgetvalue(pResult, 0, 0)) == "3";
    PQclear(pResult);
    if (!bSame)
        return int(Found::Foreign);
    pResult = RunText("SELECT count(*) FROM " + Table("KnowMark") +
                          " WHERE \"Application\" = $1::integer AND \"Version\" = $2::integer",
                      {std::to_string(kApplicationId), std::to_string(kVersion)});
    bSame = std::string(PQgetvalue(pResult, 0, 0)) == "1";
    PQclear(pResult);
    return int(bSame ? Found::KnowledgeBase : Found::Foreign);
}

void CPgStore::Define() {
    Command(("CREATE SCHEMA IF NOT EXISTS " + m_strSchema).c_str());
    std::string strSql = "CREATE TABLE " + Table("KnowFile") + " (";
    for (int i = 0; i < CRecordLayout::ColumnCount; ++i)
        strSql += Quoted(CRecordLayout::ColumnName(i)) + " " + ColumnType(i) + " NOT NULL, ";
    Command((strSql + "\"Record\" bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY)").c_str());
    Command(("CREATE INDEX \"FilesizeIdx\" ON " + Table("KnowFile") + " (\"Filesize\")").c_str());
    strSql = "CREATE INDEX \"FingerprintIdx\" ON " + Table("KnowFile") + " (\"Filesize\"";
    for (int nSample : CRecordLayout::IndexedSamples)
        strSql += ", " + Quoted(CRecordLayout::ColumnName(CRecordLayout::FirstSample + nSample));
    Command((strSql + ")").c_str());
    DefineNameIndex();
    Command(("CREATE TABLE " + Table("KnowDigest") + " (\"Record\" bigint PRIMARY KEY REFERENCES " +
             Table("KnowFile") + " (\"Record\") ON DELETE CASCADE, \"Sha256\" bytea NOT NULL)")
                .c_str());
    Command(("CREATE TABLE " + Table("KnowCount") +
             " (\"Slot\" integer PRIMARY KEY, \"Records\" bigint NOT NULL)")
                .c_str());
    Command(("INSERT INTO " + Table("KnowCount") + " SELECT s, 0 FROM generate_series(0, " +
             std::to_string(kCountSlots - 1) + ") s")
                .c_str());
    // Each addition counts itself (see the append); a deletion, whoever
    // makes it, is taken off by the trigger. Each connection counts in a
    // slot of its own.
    Command(("CREATE FUNCTION " + Table("KnowCountTie") +
             "() RETURNS trigger LANGUAGE plpgsql SET search_path = " + m_strSchema +
             " AS $$BEGIN UPDATE \"KnowCount\" SET \"Records\" = \"Records\" - 1"
             " WHERE \"Slot\" = pg_backend_pid() % " +
             std::to_string(kCountSlots) + "; RETURN NULL; END$$")
                .c_str());
    Command(("CREATE TRIGGER \"KnowCountTie\" AFTER DELETE ON " + Table("KnowFile") +
             " FOR EACH ROW EXECUTE FUNCTION " + Table("KnowCountTie") + "()")
                .c_str());
    Command(("CREATE TABLE " + Table("KnowMark") +
             " (\"Application\" integer NOT NULL, \"Version\" integer NOT NULL)")
                .c_str());
    Command(("INSERT INTO " + Table("KnowMark") + " VALUES (" + std::to_string(kApplicationId) +
             ", " + std::to_string(kVersion) + ")")
                .c_str());
    DefineReadings();
}

// The readings and the trigger that removes them with their records: one
// statement for each deletion, however many records it removes, and
// nothing for an insertion.
void CPgStore::DefineReadings() {
    Command(("CREATE TABLE " + Table("KnowReading") +
             " (\"Machine\" text NOT NULL, \"Path\" bytea NOT NULL, \"Device\" bigint NOT NULL,"
             " \"Inode\" bigint NOT NULL, \"Length\" bigint NOT NULL,"
             " \"ModifiedNs\" bigint NOT NULL, \"ChangedNs\" bigint NOT NULL,"
             " \"ReadAtNs\" bigint NOT NULL, \"Record\" bigint NOT NULL,"
             " PRIMARY KEY (\"Machine\", \"Path\"))")
                .c_str());
    Command(("CREATE FUNCTION " + Table("KnowReadingTie") +
             "() RETURNS trigger LANGUAGE plpgsql SET search_path = " + m_strSchema +
             " AS $$BEGIN DELETE FROM \"KnowReading\" WHERE \"Record\" IN"
             " (SELECT \"Record\" FROM gone); RETURN NULL; END$$")
                .c_str());
    Command(("CREATE TRIGGER \"KnowReadingTie\" AFTER DELETE ON " + Table("KnowFile") +
             " REFERENCING OLD TABLE AS gone FOR EACH STATEMENT EXECUTE FUNCTION " +
             Table("KnowReadingTie") + "()")
                .c_str());
}

// A knowledge base made before the readings gets them when opened by a role
// that may make them (it owns KnowFile, for the trigger); any other role
// goes on without them.
void CPgStore::AddMissingReadings() {
    PGresult* pResult = RunText("SELECT count(*) FROM pg_class c JOIN pg_namespace n"
                                " ON n.oid = c.relnamespace WHERE n.nspname = $1"
                                " AND c.relname = 'KnowReading' AND c.relkind = 'r'",
                                {m_strSchemaName});
    const bool bThere = std::string(PQgetvalue(pResult, 0, 0)) != "0";
    PQclear(pResult);
    if (bThere)
        return;
    Command("SAVEPOINT \"KnowReading\"");
    try {
        DefineReadings();
        Command("RELEASE \"KnowReading\"");
    } catch (const CDbException&) {
        if (m_bLost)
            throw;
        Command("ROLLBACK TO \"KnowReading\"");
    }
}

// What this role may do with the readings, and whether it may draw ids
// from KnowFile's sequence for a group's appends: a role that may not is
// served as before, without readings or without the ids of a group's
// appends (whose readings are then not kept).
void CPgStore::FindReadingRights() {
    PGresult* pResult =
        RunText("SELECT coalesce(bool_or(has_table_privilege(c.oid, 'SELECT')), false)::text,"
                " coalesce(bool_or(has_table_privilege(c.oid, 'INSERT') AND"
                " has_table_privilege(c.oid, 'UPDATE')), false)::text,"
                " (SELECT coalesce(s::oid::bigint, 0) FROM"
                " (SELECT pg_get_serial_sequence($2, 'Record')::regclass AS s) q"
                " WHERE has_sequence_privilege(s, 'USAGE, UPDATE'))::text"
                " FROM pg_class c WHERE c.relnamespace = $1::oid AND c.relname = 'KnowReading'"
                " AND c.relkind = 'r'",
                {std::to_string(m_nSchemaOid), Table("KnowFile")});
    m_bReadsReadings = std::string(PQgetvalue(pResult, 0, 0)) == "true";
    m_bStoresReadings = m_bReadsReadings && std::string(PQgetvalue(pResult, 0, 1)) == "true";
    m_nSequence = PQgetisnull(pResult, 0, 2) ? 0 : std::stoll(PQgetvalue(pResult, 0, 2));
    PQclear(pResult);
}

// The index of the test "stored already": the records of one name (ignoring
// ASCII case) and length, however many records share the content.
void CPgStore::DefineNameIndex() {
    Command(("CREATE INDEX IF NOT EXISTS \"NameIdx\" ON " + Table("KnowFile") + " (\"Filesize\", " +
             NameKeySql("\"Filename\"") + ")")
                .c_str());
}

// A knowledge base made before NameIdx gets it when opened for writing. A
// role that may not create it (one that only reads) goes on without it.
void CPgStore::AddMissingIndex() {
    PGresult* pResult = RunText("SELECT count(*) FROM pg_class c JOIN pg_namespace n"
                                " ON n.oid = c.relnamespace WHERE n.nspname = $1"
                                " AND c.relname = 'NameIdx' AND c.relkind = 'i'",
                                {m_strSchemaName});
    const bool bThere = std::string(PQgetvalue(pResult, 0, 0)) != "0";
    PQclear(pResult);
    if (bThere)
        return;
    Command("SAVEPOINT \"NameIdx\"");
    try {
        DefineNameIndex();
        Command("RELEASE \"NameIdx\"");
    } catch (const CDbException&) {
        if (m_bLost)
            throw;
        Command("ROLLBACK TO \"NameIdx\"");
    }
}

void CPgStore::PrepareStatements() {
    std::string strFields;
    for (int i = 0; i < CRecordLayout::ColumnCount; ++i)
        strFields += (i ? ", " : "") + Quoted(CRecordLayout::ColumnName(i));
    std::string strSelect;
    for (int i = 0; i < CRecordLayout::ColumnCount; ++i)
        strSelect += (i ? ", f." : "SELECT f.") + Quoted(CRecordLayout::ColumnName(i));
    strSelect += ", f.\"Record\", d.\"Sha256\" FROM " + Table("KnowFile") + " f LEFT JOIN " +
                 Table("KnowDigest") + " d ON d.\"Record\" = f.\"Record\"";

    std::vector<unsigned> types = {kByteaOid, kInt4Oid};
    for (int i = 0; i < CFileFingerprint::SampleBytes; ++i)
        types.push_back(kInt2Oid);
    for (int i = 0; i < CFileFingerprint::ChecksumCount; ++i)
        types.push_back(kInt4Oid);

    // The seeks take the length as $1 and the field at position i as $i.
    const std::string strOrder = " ORDER BY f.\"Record\"";
    std::string strSamples = " WHERE f.\"Filesize\" = $1", strChecksums;
    for (int i = CRecordLayout::FirstSample; i < CRecordLayout::FirstChecksum; ++i)
        strSamples += " AND f." + Quoted(CRecordLayout::ColumnName(i)) + " = $" + std::to_string(i);
    for (int i = CRecordLayout::FirstChecksum; i < CRecordLayout::ColumnCount; ++i)
        strChecksums +=
            " AND f." + Quoted(CRecordLayout::ColumnName(i)) + " = $" + std::to_string(i);
    PrepareOne(kSeekLength, strSelect + " WHERE f.\"Filesize\" = $1" + strOrder, 1,
               types.data() + 1);
    PrepareOne(kSeekSamples, strSelect + strSamples + strOrder, 1 + CFileFingerprint::SampleBytes,
               types.data() + 1);
    PrepareOne(kSeekFingerprint, strSelect + strSamples + strChecksums + strOrder,
               CRecordLayout::ColumnCount - 1, types.data() + 1);
    std::vector<unsigned> fileTypes(types.begin() + 1, types.end());
    fileTypes.push_back(kByteaOid); // $54 the name
    PrepareOne(kSeekFile,
               strSelect + strSamples + strChecksums + " AND " + NameKeySql("f.\"Filename\"") +
                   " = " + NameKeySql("$54") + strOrder,
               int(fileTypes.size()), fileTypes.data());
    PrepareOne(kHas, "SELECT 1 FROM " + Table("KnowFile") + " WHERE \"Filesize\" = $1 LIMIT 1", 1,
               types.data() + 1);

    std::string strValues;
    for (int i = 1; i <= CRecordLayout::ColumnCount; ++i)
        strValues += (i > 1 ? ", $" : "$") + std::to_string(i);
    types.push_back(kByteaOid); // $55 the digest, or NULL
    // The record, its digest and the count in one statement, which gives
    // the record's id; append_as takes the id as $56.
    const std::string strAppendRest =
        " RETURNING \"Record\"), d AS (INSERT INTO " + Table("KnowDigest") +
        " (\"Record\", \"Sha256\") SELECT \"Record\", $55 FROM r WHERE $55 IS NOT NULL),"
        " c AS (UPDATE " +
        Table("KnowCount") +
        " SET \"Records\" = \"Records\" + 1 WHERE \"Slot\" = pg_backend_pid() % " +
        std::to_string(kCountSlots) + ") SELECT \"Record\" FROM r";
    PrepareOne(kAppend,
               "WITH r AS (INSERT INTO " + Table("KnowFile") + " (" + strFields + ") VALUES (" +
                   strValues + ")" + strAppendRest,
               int(types.size()), types.data());
    types.push_back(kInt8Oid); // $56 the id
    PrepareOne(kAppendAs,
               "WITH r AS (INSERT INTO " + Table("KnowFile") + " (" + strFields +
                   ", \"Record\") OVERRIDING SYSTEM VALUE VALUES (" + strValues + ", $56)" +
                   strAppendRest,
               int(types.size()), types.data());
    const unsigned reserveTypes[] = {kInt8Oid, kInt4Oid};
    PrepareOne(kReserve, "SELECT nextval($1::oid::regclass) FROM generate_series(1, $2)", 2,
               reserveTypes);
    const unsigned digestTypes[] = {kInt8Oid, kByteaOid};
    PrepareOne(kDigest,
               "INSERT INTO " + Table("KnowDigest") +
                   " (\"Record\", \"Sha256\") VALUES ($1, $2) ON CONFLICT (\"Record\")"
                   " DO UPDATE SET \"Sha256\" = EXCLUDED.\"Sha256\"",
               2, digestTypes);
    PrepareOne(kCount, "SELECT coalesce(sum(\"Records\"), 0)::bigint FROM " + Table("KnowCount"), 0,
               nullptr);
    PrepareOne(kScan,
               strSelect + " WHERE f.\"Record\" > $1" + strOrder + " LIMIT " +
                   std::to_string(kScanPage),
               1, digestTypes);
    const unsigned lockTypes[] = {kInt4Oid, kInt4Oid};
    PrepareOne(kLock, "SELECT pg_advisory_xact_lock($1, $2)", 2, lockTypes);
    if (m_bReadsReadings)
        PrepareReadings();
}

// A reading whose record is gone in a deletion that met the reading's
// insertion midway (the trigger did not see it yet) is left out here.
void CPgStore::PrepareReadings() {
    const std::string strReading = Table("KnowReading");
    const unsigned selectTypes[] = {kTextOid};
    PrepareOne(kReadings,
               "SELECT r.\"Path\", r.\"Device\", r.\"Inode\", r.\"Length\", r.\"ModifiedNs\","
               " r.\"ChangedNs\", r.\"ReadAtNs\", r.\"Record\" FROM " +
                   strReading + " r WHERE r.\"Machine\" = $1 AND EXISTS (SELECT 1 FROM " +
                   Table("KnowFile") + " f WHERE f.\"Record\" = r.\"Record\")",
               1, selectTypes);
    if (!m_bStoresReadings)
        return;
    const unsigned storeTypes[] = {kTextOid, kByteaOid, kInt8Oid, kInt8Oid, kInt8Oid,
                                   kInt8Oid, kInt8Oid,  kInt8Oid, kInt8Oid};
    PrepareOne(
        kStoreReading,
        "INSERT INTO " + strReading +
            " AS r (\"Machine\", \"Path\", \"Device\", \"Inode\", \"Length\","
            " \"ModifiedNs\", \"ChangedNs\", \"ReadAtNs\", \"Record\")"
            " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) ON CONFLICT (\"Machine\", \"Path\")"
            " DO UPDATE SET \"Device\" = $3, \"Inode\" = $4, \"Length\" = $5,"
            " \"ModifiedNs\" = $6, \"ChangedNs\" = $7, \"ReadAtNs\" = $8, \"Record\" = $9",
        9, storeTypes);
}

void CPgStore::PrepareOne(const char* pszName, const std::string& strSql, int nParams,
                          const unsigned* pTypes) {
    PGresult* pResult = PQprepare(m_pConn, pszName, strSql.c_str(), nParams, pTypes);
    if (PQresultStatus(pResult) != PGRES_COMMAND_OK)
        Throw(pResult);
    PQclear(pResult);
}

// Nothing is sent yet: BEGIN and the lock go with the addition's first
// statement. The lock's key is the fingerprint's content (length, samples,
// checksums), so only additions of one content wait for each other.
void CPgStore::BeginAddition(const CFileFingerprint& fp) {
    if (m_bInAddition)
        RollbackAddition();
    EndSeek();
    if (m_bInGroup)
        return; // the group holds the lock and the transaction
    m_bInAddition = true;
    m_bBeginPending = true;
    m_nLockKey = ContentKey(fp);
}

// The append under way and COMMIT (with BEGIN and the lock, when nothing
// was sent yet) in one round trip.
void CPgStore::CommitAddition() {
    EndSeek();
    if (!m_bInAddition)
        return;
    if (m_bBeginPending && !m_bAppendPending) { // nothing was sent, nothing to commit
        m_bInAddition = m_bBeginPending = false;
        return;
    }
    std::vector<CStep> steps;
    CPgParams lock, record;
    if (m_bBeginPending)
        AddBegin(steps, lock);
    if (m_bAppendPending)
        AddAppend(steps, record, m_pending);
    steps.push_back({nullptr, "COMMIT", 0, nullptr, nullptr});
    m_bInAddition = m_bBeginPending = m_bAppendPending = false;
    try {
        PQclear(Pipeline(steps));
    } catch (const CDbException&) {
        // A failed step skips the COMMIT after it: end the transaction.
        if (!m_bLost && PQstatus(m_pConn) == CONNECTION_OK)
            PQclear(PQexec(m_pConn, "ROLLBACK"));
        throw;
    }
}

void CPgStore::RollbackAddition() {
    EndSeek();
    const bool bSent = m_bInAddition && !m_bBeginPending;
    m_bInAddition = m_bBeginPending = m_bAppendPending = false;
    if (bSent && m_pConn && !m_bLost && PQstatus(m_pConn) == CONNECTION_OK)
        PQclear(PQexec(m_pConn, "ROLLBACK"));
}

// The group's lookups "stored already" go in the same round trip, after the
// locks, so they see every addition committed before: Seek takes their
// answers from there.
void CPgStore::BeginGroup(const std::vector<CFileFingerprint>& contents) {
    RollbackAddition();
    RollbackGroup();
    std::vector<int32_t> keys;
    for (const CFileFingerprint& fp : contents)
        keys.push_back(ContentKey(fp));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<CPgParams> locks(keys.size()), lookups(contents.size());
    std::vector<CStep> steps = {{nullptr, "BEGIN", 0, nullptr, nullptr}};
    for (size_t i = 0; i < keys.size(); ++i) {
        locks[i].Int32(int32_t(m_nSchemaOid));
        locks[i].Int32(keys[i]);
        locks[i].Finish();
        steps.push_back({kLock, nullptr, locks[i].Count(), locks[i].Values(), locks[i].Lengths()});
    }
    // Ids for as many appends as the group may make, drawn under its locks.
    CPgParams reserve;
    const size_t nReserveStep = steps.size();
    if (m_nSequence != 0 && !contents.empty()) {
        reserve.Int64(m_nSequence);
        reserve.Int32(int32_t(contents.size()));
        reserve.Finish();
        steps.push_back({kReserve, nullptr, reserve.Count(), reserve.Values(), reserve.Lengths()});
    }
    for (size_t i = 0; i < contents.size(); ++i) {
        AddSeekParams(lookups[i], contents[i], Match::File);
        steps.push_back(
            {kSeekFile, nullptr, lookups[i].Count(), lookups[i].Values(), lookups[i].Lengths()});
    }
    m_bInGroup = true;
    try {
        std::vector<PGresult*> results = PipelineAll(steps);
        const size_t nFirstLookup = steps.size() - contents.size();
        for (int i = nReserveStep < nFirstLookup ? PQntuples(results[nReserveStep]) : 0; i-- > 0;)
            m_reserved.push_back(GetInt64(results[nReserveStep], i, 0)); // taken from the back
        for (size_t i = 0; i < results.size(); ++i) {
            if (i < nFirstLookup ||
                !m_prefetched.emplace(FileKey(contents[i - nFirstLookup]), results[i]).second)
                PQclear(results[i]);
        }
    } catch (const CDbException&) {
        RollbackGroup();
        throw;
    }
}

void CPgStore::CommitGroup() {
    EndSeek();
    if (!m_bInGroup)
        return;
    std::vector<CPgParams> records(m_grouped.size());
    std::vector<CStep> steps;
    for (size_t i = 0; i < m_grouped.size(); ++i) {
        if (m_groupedIds[i] != 0) {
            AddRecord(records[i], m_grouped[i]);
            AddDigestAndId(records[i], m_grouped[i], m_groupedIds[i]);
            steps.push_back({kAppendAs, nullptr, records[i].Count(), records[i].Values(),
                             records[i].Lengths()});
        } else {
            AddAppend(steps, records[i], m_grouped[i]);
        }
    }
    for (CPgParams& reading : m_groupReadings) {
        reading.Finish();
        steps.push_back(
            {kStoreReading, nullptr, reading.Count(), reading.Values(), reading.Lengths()});
    }
    steps.push_back({nullptr, "COMMIT", 0, nullptr, nullptr});
    try {
        PQclear(Pipeline(steps));
    } catch (const CDbException&) {
        RollbackGroup(); // a failed step skips the COMMIT after it
        throw;
    }
    m_bInGroup = false;
    ClearGroup();
}

void CPgStore::ClearGroup() {
    m_grouped.clear();
    m_groupedIds.clear();
    m_reserved.clear();
    m_groupReadings.clear();
    DropPrefetched();
}

void CPgStore::DropPrefetched() {
    for (auto& prefetched : m_prefetched)
        PQclear(prefetched.second);
    m_prefetched.clear();
}

void CPgStore::RollbackGroup() {
    EndSeek();
    const bool bOpen = m_bInGroup;
    m_bInGroup = false;
    ClearGroup();
    if (bOpen && m_pConn && !m_bLost && PQstatus(m_pConn) == CONNECTION_OK)
        PQclear(PQexec(m_pConn, "ROLLBACK"));
}

void CPgStore::AddBegin(std::vector<CStep>& steps, CPgParams& lock) const {
    lock.Int32(int32_t(m_nSchemaOid));
    lock.Int32(m_nLockKey);
    lock.Finish();
    steps.push_back({nullptr, "BEGIN", 0, nullptr, nullptr});
    steps.push_back({kLock, nullptr, lock.Count(), lock.Values(), lock.Lengths()});
}

void CPgStore::AddAppend(std::vector<CStep>& steps, CPgParams& record, const CFileFingerprint& fp) {
    AddRecord(record, fp);
    AddDigestAndId(record, fp, 0);
    steps.push_back({kAppend, nullptr, record.Count(), record.Values(), record.Lengths()});
}

// $55 the digest or NULL, and $56 the id when there is one; then finished.
void CPgStore::AddDigestAndId(CPgParams& record, const CFileFingerprint& fp, int64_t nId) {
    if (fp.HasDigest())
        record.Bytes(fp.GetDigest(), CFileFingerprint::DigestBytes);
    else
        record.Null();
    if (nId != 0)
        record.Int64(nId);
    record.Finish();
}

void CPgStore::AddReading(CPgParams& params, const std::string& strMachine,
                          const std::string& strPath, const CFileReading& reading) {
    params.Bytes(strMachine.data(), strMachine.size());
    params.Bytes(strPath.data(), strPath.size());
    params.Int64(int64_t(reading.identity.device));
    params.Int64(int64_t(reading.identity.inode));
    params.Int64(int64_t(reading.identity.length));
    params.Int64(reading.identity.modifiedNs);
    params.Int64(reading.identity.changedNs);
    params.Int64(reading.readAtNs);
    params.Int64(reading.record);
}

bool CPgStore::HasLength(int32_t nSize) {
    CPgParams params;
    params.Int32(nSize);
    params.Finish();
    PGresult* pResult = Run(kHas, params.Count(), params.Values(), params.Lengths());
    bool bFound = PQntuples(pResult) > 0;
    PQclear(pResult);
    return bFound;
}

// The length as $1, then the fields that nMatch asks for, as the seeks
// take them.
void CPgStore::AddSeekParams(CPgParams& params, const CFileFingerprint& key, Match nMatch) {
    params.Int32(key.GetSize());
    for (int i = 0; nMatch != Match::Length && i < CFileFingerprint::SampleBytes; ++i)
        params.Int16(key.GetSamples()[i]);
    for (int i = 0; nMatch >= Match::Fingerprint && i < CFileFingerprint::ChecksumCount; ++i)
        params.Int32(key.GetChecksums()[i]);
    if (nMatch == Match::File)
        params.Bytes(key.GetName().data(), key.GetName().size());
    params.Finish();
}

bool CPgStore::Seek(const CFileFingerprint& key, Match nMatch) {
    EndSeek();
    auto prefetched = nMatch == Match::File ? m_prefetched.find(FileKey(key)) : m_prefetched.end();
    if (prefetched != m_prefetched.end()) { // looked up when the group began
        m_pRows = prefetched->second;
        m_prefetched.erase(prefetched);
    } else {
        const char* const pszNames[] = {kSeekLength, kSeekSamples, kSeekFingerprint, kSeekFile};
        CPgParams params;
        AddSeekParams(params, key, nMatch);
        m_pRows = Run(pszNames[int(nMatch)], params.Count(), params.Values(), params.Lengths());
    }
    m_nRow = 0;
    if (PQntuples(m_pRows) > 0)
        return true;
    EndSeek();
    return false;
}

void CPgStore::Read(CFileFingerprint& fp, int64_t& nRecord) {
    ReadRow(m_pRows, m_nRow, fp, nRecord);
}

bool CPgStore::MoveNext() {
    if (!m_pRows || ++m_nRow >= PQntuples(m_pRows)) {
        EndSeek();
        return false;
    }
    return true;
}

void CPgStore::EndSeek() {
    PQclear(m_pRows);
    m_pRows = nullptr;
    m_nRow = 0;
}

// Inside an addition the record waits for the commit, which takes it along.
void CPgStore::Append(const CFileFingerprint& fp) {
    if (m_bInGroup) {
        m_grouped.push_back(fp);
        m_nLastAppended = 0;
        if (!m_reserved.empty()) {
            m_nLastAppended = m_reserved.back();
            m_reserved.pop_back();
        }
        m_groupedIds.push_back(m_nLastAppended);
        return;
    }
    m_nLastAppended = 0;
    if (m_bAppendPending)
        SendPendingAppend();
    if (m_bInAddition) {
        m_pending = fp;
        m_bAppendPending = true;
        return;
    }
    SendAppend(fp);
}

void CPgStore::SendPendingAppend() {
    m_bAppendPending = false;
    SendAppend(m_pending);
}

void CPgStore::SendAppend(const CFileFingerprint& fp) {
    std::vector<CStep> steps;
    CPgParams record;
    AddAppend(steps, record, fp);
    PGresult* pResult =
        Run(kAppend, steps.front().nParams, steps.front().ppValues, steps.front().pLengths);
    m_nLastAppended = PQntuples(pResult) == 1 ? GetInt64(pResult, 0, 0) : 0;
    PQclear(pResult);
}

int64_t CPgStore::LastAppended() {
    if (m_bAppendPending)
        SendPendingAppend();
    return m_nLastAppended;
}

// One statement, its rows taken one at a time as they come: no page sorts
// the readings again, and a million of them are never held at once.
void CPgStore::ForEachReading(
    const std::string& strMachine,
    const std::function<void(const std::string&, const CFileReading&)>& visit) {
    if (!m_bReadsReadings)
        return;
    if (m_bLost)
        Throw(nullptr);
    const int nFormat = kBinary;
    const char* pszMachine = strMachine.c_str();
    const int nLength = int(strMachine.size());
    if (PQsendQueryPrepared(m_pConn, kReadings, 1, &pszMachine, &nLength, &nFormat, kBinary) != 1)
        Throw(nullptr);
    PQsetSingleRowMode(m_pConn);
    PGresult* pFailed = nullptr;
    try {
        while (PGresult* pResult = PQgetResult(m_pConn)) {
            const ExecStatusType status = PQresultStatus(pResult);
            if (status == PGRES_SINGLE_TUPLE && !pFailed) {
                CFileReading reading;
                reading.identity.device = dev_t(GetInt64(pResult, 0, 1));
                reading.identity.inode = ino_t(GetInt64(pResult, 0, 2));
                reading.identity.length = uint64_t(GetInt64(pResult, 0, 3));
                reading.identity.modifiedNs = GetInt64(pResult, 0, 4);
                reading.identity.changedNs = GetInt64(pResult, 0, 5);
                reading.readAtNs = GetInt64(pResult, 0, 6);
                reading.record = GetInt64(pResult, 0, 7);
                const std::string strPath(PQgetvalue(pResult, 0, 0),
                                          size_t(PQgetlength(pResult, 0, 0)));
                PQclear(pResult);
                visit(strPath, reading);
            } else if (status != PGRES_TUPLES_OK && status != PGRES_SINGLE_TUPLE && !pFailed) {
                pFailed = pResult; // read on to the end of the statement
            } else {
                PQclear(pResult);
            }
        }
    } catch (...) {
        while (PGresult* pRest = PQgetResult(m_pConn)) // the connection is free again
            PQclear(pRest);
        PQclear(pFailed);
        throw;
    }
    if (pFailed || PQstatus(m_pConn) != CONNECTION_OK)
        Throw(pFailed);
}

// Outside a group and an addition the readings are a transaction of their
// own; either way they go in one round trip.
void CPgStore::StoreReadings(const std::string& strMachine,
                             const std::vector<std::pair<std::string, CFileReading>>& readings) {
    if (!m_bStoresReadings || readings.empty())
        return;
    if (m_bInGroup) {
        for (const auto& [strPath, reading] : readings) {
            m_groupReadings.emplace_back();
            AddReading(m_groupReadings.back(), strMachine, strPath, reading);
        }
        return;
    }
    const bool bOwn = !m_bInAddition;
    std::vector<CStep> steps;
    CPgParams lock;
    if (bOwn)
        steps.push_back({nullptr, "BEGIN", 0, nullptr, nullptr});
    else if (m_bBeginPending)
        AddBegin(steps, lock);
    m_bBeginPending = false;
    std::vector<CPgParams> params(readings.size());
    for (size_t i = 0; i < readings.size(); ++i) {
        AddReading(params[i], strMachine, readings[i].first, readings[i].second);
        params[i].Finish();
        steps.push_back(
            {kStoreReading, nullptr, params[i].Count(), params[i].Values(), params[i].Lengths()});
    }
    if (bOwn)
        steps.push_back({nullptr, "COMMIT", 0, nullptr, nullptr});
    try {
        PQclear(Pipeline(steps));
    } catch (const CDbException&) {
        if (bOwn && !m_bLost && PQstatus(m_pConn) == CONNECTION_OK)
            PQclear(PQexec(m_pConn, "ROLLBACK")); // a failed step skips the COMMIT after it
        throw;
    }
}

void CPgStore::StoreDigest(int64_t nRecord, const CFileFingerprint& fp) {
    if (m_bAppendPending)
        SendPendingAppend();
    CPgParams params;
    params.Int64(nRecord);
    params.Bytes(fp.GetDigest(), CFileFingerprint::DigestBytes);
    params.Finish();
    PQclear(Run(kDigest, params.Count(), params.Values(), params.Lengths()));
}

int64_t CPgStore::CountRecords() {
    PGresult* pResult = Run(kCount, 0, nullptr, nullptr);
    int64_t nCount = GetInt64(pResult, 0, 0);
    PQclear(pResult);
    return nCount;
}

void CPgStore::ForEachRecord(const std::function<bool(const CFileFingerprint&)>& visit) {
    CFileFingerprint fp;
    int64_t nAfter = 0, nRecord = 0;
    for (;;) {
        CPgParams params;
        params.Int64(nAfter);
        params.Finish();
        PGresult* pResult = Run(kScan, params.Count(), params.Values(), params.Lengths());
        const int nRows = PQntuples(pResult);
        try {
            for (int i = 0; i < nRows; ++i) {
                ReadRow(pResult, i, fp, nRecord);
                nAfter = nRecord;
                if (!visit(fp)) {
                    PQclear(pResult);
                    return;
                }
            }
        } catch (...) {
            PQclear(pResult);
            throw;
        }
        PQclear(pResult);
        if (nRows < kScanPage)
            return;
    }
}

// Runs a prepared statement with binary values and binary results; throws
// unless it succeeded.
PGresult* CPgStore::Run(const char* pszName, int nParams, const char* const* ppValues,
                        const int* pLengths) {
    if (m_bBeginPending) { // the addition's BEGIN and lock go first, in the same round trip
        m_bBeginPending = false;
        std::vector<CStep> steps;
        CPgParams lock;
        AddBegin(steps, lock);
        steps.push_back({pszName, nullptr, nParams, ppValues, pLengths});
        return Pipeline(steps);
    }
    if (m_bLost)
        Throw(nullptr);
    std::vector<int> formats(size_t(nParams), kBinary);
    PGresult* pResult =
        PQexecPrepared(m_pConn, pszName, nParams, ppValues, pLengths, formats.data(), kBinary);
    ExecStatusType status = PQresultStatus(pResult);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        Throw(pResult);
    return pResult;
}

// Sends the steps at once and reads their results: one round trip. Returns
// the last step's result; throws with the first failure.
PGresult* CPgStore::Pipeline(const std::vector<CStep>& steps) {
    std::vector<PGresult*> results = PipelineAll(steps);
    for (size_t i = 0; i + 1 < results.size(); ++i)
        PQclear(results[i]);
    return results.back();
}

// The same, with every step's result, for the caller to clear.
std::vector<PGresult*> CPgStore::PipelineAll(const std::vector<CStep>& steps) {
    if (m_bLost)
        Throw(nullptr);
    bool bSent = PQenterPipelineMode(m_pConn) == 1;
    for (const CStep& step : steps) {
        std::vector<int> formats(size_t(step.nParams), kBinary);
        bSent =
            bSent &&
            (step.pszName ? PQsendQueryPrepared(m_pConn, step.pszName, step.nParams, step.ppValues,
                                                step.pLengths, formats.data(), kBinary)
                          : PQsendQueryParams(m_pConn, step.pszSql, 0, nullptr, nullptr, nullptr,
                                              nullptr, kBinary)) == 1;
    }
    bSent = bSent && PQpipelineSync(m_pConn) == 1;
    std::vector<PGresult*> results;
    for (size_t i = 0; bSent && i < steps.size() && PQstatus(m_pConn) == CONNECTION_OK; ++i) {
        results.push_back(PQgetResult(m_pConn));
        while (PGresult* pMore = PQgetResult(m_pConn)) // up to the end of this step
            PQclear(pMore);
    }
    LeavePipeline();
    PGresult* pFailed = nullptr;
    for (PGresult*& pResult : results) {
        ExecStatusType status = PQresultStatus(pResult);
        if (!pFailed && status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            pFailed = pResult;
            pResult = nullptr;
        }
    }
    if (pFailed || !bSent || results.size() != steps.size()) {
        for (PGresult* pResult : results)
            PQclear(pResult);
        Throw(pFailed);
    }
    return results;
}

// Reads what is left of a pipeline (its sync) and leaves pipeline mode. A
// connection that cannot leave it, because the server went away, is lost.
void CPgStore::LeavePipeline() {
    int nEmpty = 0;
    while (PQpipelineStatus(m_pConn) != PQ_PIPELINE_OFF && PQexitPipelineMode(m_pConn) != 1) {
        if (PGresult* pRest = PQgetResult(m_pConn)) {
            PQclear(pRest);
            nEmpty = 0;
        } else if (PQstatus(m_pConn) != CONNECTION_OK || ++nEmpty > 1) {
            m_bLost = true;
            return;
        }
    }
}

// A one-off statement with text values and text results.
PGresult* CPgStore::RunText(const std::string& strSql, const std::vector<std::string>& params) {
    std::vector<const char*> values;
    for (const std::string& strValue : params)
        values.push_back(strValue.c_str());
    PGresult* pResult = PQexecParams(m_pConn, strSql.c_str(), int(values.size()), nullptr,
                                     values.data(), nullptr, nullptr, 0);
    ExecStatusType status = PQresultStatus(pResult);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        Throw(pResult);
    return pResult;
}

void CPgStore::Command(const char* pszSql) {
    PQclear(RunText(pszSql, {}));
}

std::string CPgStore::GetIdentity() {
    PGresult* pResult = RunText("SELECT pg_postmaster_start_time()::text || ' ' ||"
                                " current_setting('port') || ' ' || current_database()",
                                {});
    const std::string strServer = PQgetvalue(pResult, 0, 0);
    PQclear(pResult);
    return strServer + " " + std::to_string(m_nSchemaOid);
}

std::string CPgStore::Table(const char* pszName) const {
    return m_strSchema + "." + Quoted(pszName);
}

// The server's own words (the primary message) where it gave any, else
// libpq's. A connection that is gone stays gone: the message says so.
void CPgStore::Throw(PGresult* pResult) {
    const char* pszPrimary =
        pResult ? PQresultErrorField(pResult, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string strMessage = TrimmedMessage(pszPrimary ? pszPrimary : PQerrorMessage(m_pConn));
    const bool bLost = IsConnectionLost(pResult);
    const char* pszState = pResult ? PQresultErrorField(pResult, PG_DIAG_SQLSTATE) : nullptr;
    const std::string strState = pszState ? pszState : ""; // PQclear frees it
    PQclear(pResult);
    if (bLost) // libpq's first line; the rest is its advice and what pipeline mode left
        strMessage = kLostConnection + strMessage.substr(0, strMessage.find('\n'));
    strMessage = CDbAddress(m_strMask).Mask(strMessage);
    throw CDbException(bLost ? CStatus(CStatus::Code::Lost, strMessage)
                             : CStatus::FromSqlState(strState, strMessage));
}

// A failure the server gave a code for leaves the connection as it was. One
// that libpq reports on its own (a server gone midway) can come before
// libpq has marked the connection bad, so the connection is asked once for
// what the server sent: that read meets the end of a connection that is gone.
bool CPgStore::IsConnectionLost(const pg_result* pResult) {
    if (m_bLost || PQstatus(m_pConn) == CONNECTION_BAD)
        return true;
    if (pResult && PQresultErrorField(pResult, PG_DIAG_SQLSTATE))
        return false;
    return PQconsumeInput(m_pConn) == 0 || PQstatus(m_pConn) == CONNECTION_BAD;
}
