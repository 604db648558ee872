// CPgStore: the server knowledge base over libpq.
//
// Every statement is prepared once per connection with typed parameters and
// run with its values in binary form; results come back in binary form too.
// A group's statements take arrays of values, one element a file, so that
// a group of a thousand files is a handful of statements.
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
#include <numeric>

// Integers in the server's binary form (network byte order), each handed
// to TValues' Bytes as one value.
template <class TValues> class CPgIntegers {
public:
    void Int16(int16_t n) {
        uint16_t v = htons(uint16_t(n));
        Values().Bytes(&v, sizeof v);
    }
    void Int32(int32_t n) {
        uint32_t v = htonl(uint32_t(n));
        Values().Bytes(&v, sizeof v);
    }
    void Int64(int64_t n) {
        uint32_t v[2] = {htonl(uint32_t(uint64_t(n) >> 32)), htonl(uint32_t(n))};
        Values().Bytes(v, sizeof v);
    }

private:
    TValues& Values() { return static_cast<TValues&>(*this); }
};

// Parameter values in binary form, for PQexecPrepared.
class CPgParams : public CPgIntegers<CPgParams> {
public:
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

// A one-dimensional array parameter in binary form, as the server reads
// one: a header, then each element as its length (-1: NULL) and bytes.
class CPgArray : public CPgIntegers<CPgArray> {
public:
    explicit CPgArray(unsigned nElementOid) : m_nElementOid(nElementOid) {}
    void Bytes(const void* p, size_t n) {
        Word(uint32_t(n));
        m_elements.append(static_cast<const char*>(p), n);
        ++m_nCount;
    }
    void Null() {
        Word(uint32_t(-1));
        m_bHasNull = true;
        ++m_nCount;
    }
    // Hands the array to params as its next value.
    void AddTo(CPgParams& params) const {
        const uint32_t nDimensions = m_nCount == 0 ? 0 : 1;
        std::string strValue;
        for (uint32_t nWord : {nDimensions, uint32_t(m_bHasNull), m_nElementOid})
            Word(strValue, nWord);
        if (nDimensions != 0) {
            Word(strValue, m_nCount);
            Word(strValue, 1); // the lower bound
        }
        strValue += m_elements;
        params.Bytes(strValue.data(), strValue.size());
    }

private:
    void Word(uint32_t n) { Word(m_elements, n); }
    static void Word(std::string& str, uint32_t n) {
        const uint32_t v = htonl(n);
        str.append(reinterpret_cast<const char*>(&v), sizeof v);
    }

    unsigned m_nElementOid; // the elements' type
    uint32_t m_nCount = 0;  // elements so far
    bool m_bHasNull = false;
    std::string m_elements; // their lengths and bytes
};

namespace {

const int32_t kApplicationId = 0x4D4B4E57;                // "MKNW": marks a knowledge base
const int32_t kVersion = 1;                               // layout version of the schema
const int32_t kCreateLockClass = kApplicationId;          // first key of the creation lock
const int kCountSlots = 64;                               // rows of KnowCount
const int kScanPage = 1000;                               // records per page of ForEachRecord
const int kRecordColumn = CRecordLayout::ColumnCount;     // the id, after the 54 fields
const int kDigestColumn = CRecordLayout::ColumnCount + 1; // the digest, or NULL
const int kLookupColumn = CRecordLayout::ColumnCount + 2; // a group's lookup the row answers
const int kReadingColumns = 9;                            // KnowReading's columns
const int kBinary = 1;                                    // libpq's format code for binary values
const char kLostConnection[] = "lost the connection to the knowledge base server: ";

// Type oids of the parameters (pg_type).
const unsigned kByteaOid = 17;
const unsigned kInt8Oid = 20;
const unsigned kInt2Oid = 21;
const unsigned kInt4Oid = 23;
const unsigned kTextOid = 25;
const unsigned kByteaArrayOid = 1001;
const unsigned kInt2ArrayOid = 1005;
const unsigned kInt4ArrayOid = 1007;
const unsigned kTextArrayOid = 1009;
const unsigned kInt8ArrayOid = 1016;

// Statement names.
const char kHas[] = "has";
const char kSeekLength[] = "seek_length";
const char kSeekSamples[] = "seek_samples";
const char kSeekFingerprint[] = "seek_fingerprint";
const char kSeekFile[] = "seek_file";
const char kSeekGroup[] = "seek_group";
const char kAppend[] = "append";
const char kAppendGroup[] = "append_group";
const char kReserve[] = "reserve";
const char kReadings[] = "readings";
const char kReadingsUnder[] = "readings_under";
const char kStoreReadings[] = "store_readings";
const char kDigest[] = "digest";
const char kCount[] = "count";
const char kScan[] = "scan";
const char kLock[] = "lock";
const char kLockGroup[] = "lock_group";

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

// The 54 fields of the records as 54 arrays, one element per record, in
// the order of the records.
void AddRecordArrays(CPgParams& params, const std::vector<const CFileFingerprint*>& records) {
    CPgArray names(kByteaOid), sizes(kInt4Oid);
    std::vector<CPgArray> samples(CFileFingerprint::SampleBytes, CPgArray(kInt2Oid));
    std::vector<CPgArray> checksums(CFileFingerprint::ChecksumCount, CPgArray(kInt4Oid));
    for (const CFileFingerprint* pRecord : records) {
        names.Bytes(pRecord->GetName().data(), pRecord->GetName().size());
        sizes.Int32(pRecord->GetSize());
        for (int i = 0; i < CFileFingerprint::SampleBytes; ++i)
            samples[size_t(i)].Int16(pRecord->GetSamples()[i]);
        for (int i = 0; i < CFileFingerprint::ChecksumCount; ++i)
            checksums[size_t(i)].Int32(pRecord->GetChecksums()[i]);
    }
    names.AddTo(params);
    sizes.AddTo(params);
    for (const CPgArray& array : samples)
        array.AddTo(params);
    for (const CPgArray& array : checksums)
        array.AddTo(params);
}

// "$nFirst, ..." for nCount parameters.
std::string ParamList(int nFirst, int nCount) {
    std::string strList;
    for (int i = nFirst; i < nFirst + nCount; ++i)
        strList += (i > nFirst ? ", $" : "$") + std::to_string(i);
    return strList;
}

// "c0, ..., c53": the fields as the arrays of AddRecordArrays unnest them.
std::string UnnestedFields() {
    std::string strList;
    for (int i = 0; i < CRecordLayout::ColumnCount; ++i)
        strList += (i ? ", c" : "c") + std::to_string(i);
    return strList;
}

std::string Quoted(const std::string& strName) {
    return "\"" + strName + "\"";
}

// The key an index of names holds for a name (bytea): its bytes written
// out as text (encode's escape form, one to one, in ASCII alone, letters
// kept as they are), A to Z folded to a to z, hashed so that a long name
// still fits an index row. Two names have one key when they are equal
// ignoring ASCII case (and, rarely, by a collision, which the comparison
// of the names then refuses). NameKeyIdx folds with lower() in the C
// collation, which changes A to Z alone; NameIdx, in bases made before it,
// with translate(), which gives the same keys for several times the
// server's work on each insertion and lookup.
std::string NameKeySql(const std::string& strName, bool bTranslated) {
    if (bTranslated)
        return "md5(translate(encode(" + strName +
               ", 'escape'), 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz'))";
    return "md5(lower(encode(" + strName + ", 'escape') COLLATE \"C\"))";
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
      m_bInGroup(false), m_pGroupRows(nullptr), m_nLastAppended(0), m_nSequence(0),
      m_bReadsReadings(false), m_bStoresReadings(false), m_bTranslatedNames(false) {}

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
    m_bReadsReadings = m_bStoresReadings = m_bTranslatedNames = false;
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
        else
            FindNameIndex(bCreate);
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
    Command(("CREATE INDEX IF NOT EXISTS \"NameKeyIdx\" ON " + Table("KnowFile") +
             " (\"Filesize\", " + NameKeySql("\"Filename\"", false) + ")")
                .c_str());
}

// Which index of names the base has: NameKeyIdx, or NameIdx alone in a base
// made before it, whose keys the lookups then compute as it does (a
// program of before keeps the index it knows, and a base both made has
// both). A base with neither gets NameKeyIdx when opened for writing; a
// role that may not create it (one that only reads) goes on without it.
void CPgStore::FindNameIndex(bool bCreate) {
    PGresult* pResult = RunText(
        "SELECT coalesce(bool_or(c.relname = 'NameKeyIdx'), false)::text,"
        " coalesce(bool_or(c.relname = 'NameIdx'), false)::text FROM pg_class c JOIN pg_namespace n"
        " ON n.oid = c.relnamespace WHERE n.nspname = $1"
        " AND c.relname IN ('NameKeyIdx', 'NameIdx') AND c.relkind = 'i'",
        {m_strSchemaName});
    const bool bKeyIndex = std::string(PQgetvalue(pResult, 0, 0)) == "true";
    const bool bTranslatedIndex = std::string(PQgetvalue(pResult, 0, 1)) == "true";
    PQclear(pResult);
    m_bTranslatedNames = bTranslatedIndex && !bKeyIndex;
    if (bKeyIndex || bTranslatedIndex || !bCreate)
        return;
    Command("SAVEPOINT \"NameKeyIdx\"");
    try {
        DefineNameIndex();
        Command("RELEASE \"NameKeyIdx\"");
    } catch (const CDbException&) {
        if (m_bLost)
            throw;
        Command("ROLLBACK TO \"NameKeyIdx\"");
    }
}

void CPgStore::PrepareStatements() {
    std::string strFields;
    for (int i = 0; i < CRecordLayout::ColumnCount; ++i)
        strFields += (i ? ", " : "") + Quoted(CRecordLayout::ColumnName(i));
    std::string strColumns; // what ReadRow reads
    for (int i = 0; i < CRecordLayout::ColumnCount; ++i)
        strColumns += (i ? ", f." : "SELECT f.") + Quoted(CRecordLayout::ColumnName(i));
    strColumns += ", f.\"Record\", d.\"Sha256\"";
    const std::string strDigestJoin =
        " LEFT JOIN " + Table("KnowDigest") + " d ON d.\"Record\" = f.\"Record\"";
    const std::string strSelect = strColumns + " FROM " + Table("KnowFile") + " f" + strDigestJoin;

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
    std::string strContent; // the rest of the test "stored already", on the records of the name
    for (int i = CRecordLayout::FirstSample; i < CRecordLayout::ColumnCount; ++i)
        strContent += (i > CRecordLayout::FirstSample ? " AND f." : " WHERE f.") +
                      Quoted(CRecordLayout::ColumnName(i)) + " = $" + std::to_string(i);
    PrepareOne(kSeekFile,
               strColumns + " FROM " + RecordsOfName("$1", "$54") + strDigestJoin + strContent +
                   strOrder,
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
    PrepareGroupStatements(strColumns + ", k.n", strDigestJoin, strFields);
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
    // The keys come sorted: the locks are taken in the order of the array.
    const unsigned lockGroupTypes[] = {kInt4Oid, kInt4ArrayOid};
    PrepareOne(kLockGroup, "SELECT count(pg_advisory_xact_lock($1, k)) FROM unnest($2) k", 2,
               lockGroupTypes);
    if (m_bReadsReadings)
        PrepareReadings();
}

// The records of a length and a name (ignoring ASCII case), as f: one scan
// of the index of names, which the OFFSET keeps apart from the tests of
// the content that follow it, so that however many records share the
// content only those of the name are read.
std::string CPgStore::RecordsOfName(const std::string& strSize, const std::string& strName) const {
    return "(SELECT * FROM " + Table("KnowFile") + " g WHERE g.\"Filesize\" = " + strSize +
           " AND " + NameKeySql("g.\"Filename\"", m_bTranslatedNames) + " = " +
           NameKeySql(strName, m_bTranslatedNames) + " OFFSET 0) f";
}

// A group's lookups and appends, each one statement whatever the group's
// size: the 54 fields come as arrays $1 to $54, one element for each
// lookup or record. Each lookup is a scan of its own, its rows tagged with
// its place in the arrays; the appends give their ids ($56) and digests
// ($55, NULL where none) and count themselves once.
void CPgStore::PrepareGroupStatements(const std::string& strColumns,
                                      const std::string& strDigestJoin,
                                      const std::string& strFields) {
    std::vector<unsigned> types = {kByteaArrayOid, kInt4ArrayOid};
    types.insert(types.end(), CFileFingerprint::SampleBytes, kInt2ArrayOid);
    types.insert(types.end(), CFileFingerprint::ChecksumCount, kInt4ArrayOid);
    const std::string strArrays = "unnest(" + ParamList(1, CRecordLayout::ColumnCount);
    std::string strContent;
    for (int i = CRecordLayout::FirstSample; i < CRecordLayout::ColumnCount; ++i)
        strContent += (i > CRecordLayout::FirstSample ? " AND f." : " WHERE f.") +
                      Quoted(CRecordLayout::ColumnName(i)) + " = k.c" + std::to_string(i);
    PrepareOne(kSeekGroup,
               strColumns + " FROM " + strArrays + ") WITH ORDINALITY AS k(" + UnnestedFields() +
                   ", n) CROSS JOIN LATERAL " + RecordsOfName("k.c1", "k.c0") + strDigestJoin +
                   strContent + " ORDER BY k.n, f.\"Record\"",
               int(types.size()), types.data());
    types.push_back(kByteaArrayOid); // $55 the digests
    types.push_back(kInt8ArrayOid);  // $56 the ids
    PrepareOne(kAppendGroup,
               "WITH r AS (INSERT INTO " + Table("KnowFile") + " (" + strFields +
                   ", \"Record\") OVERRIDING SYSTEM VALUE SELECT * FROM " + strArrays +
                   ", $56)), d AS (INSERT INTO " + Table("KnowDigest") +
                   " (\"Record\", \"Sha256\") SELECT * FROM unnest($56, $55) AS d(id, sha)"
                   " WHERE sha IS NOT NULL) UPDATE " +
                   Table("KnowCount") +
                   " SET \"Records\" = \"Records\" + cardinality($56) WHERE \"Slot\" ="
                   " pg_backend_pid() % " +
                   std::to_string(kCountSlots),
               int(types.size()), types.data());
}

// A reading whose record is gone in a deletion that met the reading's
// insertion midway (the trigger did not see it yet) is left out here.
void CPgStore::PrepareReadings() {
    const std::string strReading = Table("KnowReading");
    const unsigned selectTypes[] = {kTextOid, kByteaOid, kByteaOid};
    const std::string strSelect =
        "SELECT r.\"Path\", r.\"Device\", r.\"Inode\", r.\"Length\", r.\"ModifiedNs\","
        " r.\"ChangedNs\", r.\"ReadAtNs\", r.\"Record\" FROM " +
        strReading + " r WHERE r.\"Machine\" = $1 AND EXISTS (SELECT 1 FROM " + Table("KnowFile") +
        " f WHERE f.\"Record\" = r.\"Record\")";
    PrepareOne(kReadings, strSelect, 1, selectTypes);
    // A range of the primary key: bytea compares bytes.
    PrepareOne(kReadingsUnder, strSelect + " AND r.\"Path\" >= $2 AND r.\"Path\" < $3", 3,
               selectTypes);
    if (!m_bStoresReadings)
        return;
    // One statement for all the readings, each as arrays (one element a
    // reading); a path comes once (see AddReadingArrays).
    const unsigned storeTypes[kReadingColumns] = {kTextArrayOid, kByteaArrayOid, kInt8ArrayOid,
                                                  kInt8ArrayOid, kInt8ArrayOid,  kInt8ArrayOid,
                                                  kInt8ArrayOid, kInt8ArrayOid,  kInt8ArrayOid};
    PrepareOne(kStoreReadings,
               "INSERT INTO " + strReading +
                   " AS r (\"Machine\", \"Path\", \"Device\", \"Inode\", \"Length\","
                   " \"ModifiedNs\", \"ChangedNs\", \"ReadAtNs\", \"Record\")"
                   " SELECT * FROM unnest(" +
                   ParamList(1, kReadingColumns) +
                   ") ON CONFLICT (\"Machine\", \"Path\") DO UPDATE SET"
                   " \"Device\" = EXCLUDED.\"Device\", \"Inode\" = EXCLUDED.\"Inode\","
                   " \"Length\" = EXCLUDED.\"Length\", \"ModifiedNs\" = EXCLUDED.\"ModifiedNs\","
                   " \"ChangedNs\" = EXCLUDED.\"ChangedNs\", \"ReadAtNs\" = EXCLUDED.\"ReadAtNs\","
                   " \"Record\" = EXCLUDED.\"Record\"",
               kReadingColumns, storeTypes);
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
// answers from there. Four statements, however many files the group has.
void CPgStore::BeginGroup(const std::vector<CFileFingerprint>& contents) {
    RollbackAddition();
    RollbackGroup();
    std::vector<int32_t> keys;
    for (const CFileFingerprint& fp : contents)
        keys.push_back(ContentKey(fp));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    CPgParams locks, reserve, lookups;
    CPgArray keyArray(kInt4Oid);
    for (int32_t nKey : keys)
        keyArray.Int32(nKey);
    locks.Int32(int32_t(m_nSchemaOid));
    keyArray.AddTo(locks);
    locks.Finish();
    std::vector<CStep> steps = {
        {nullptr, "BEGIN", 0, nullptr, nullptr},
        {kLockGroup, nullptr, locks.Count(), locks.Values(), locks.Lengths()}};
    // Ids for as many appends as the group may make, drawn under its locks.
    const bool bReserve = m_nSequence != 0 && !contents.empty();
    if (bReserve) {
        reserve.Int64(m_nSequence);
        reserve.Int32(int32_t(contents.size()));
        reserve.Finish();
        steps.push_back({kReserve, nullptr, reserve.Count(), reserve.Values(), reserve.Lengths()});
    }
    std::vector<const CFileFingerprint*> records;
    for (const CFileFingerprint& fp : contents)
        records.push_back(&fp);
    AddRecordArrays(lookups, records);
    lookups.Finish();
    steps.push_back({kSeekGroup, nullptr, lookups.Count(), lookups.Values(), lookups.Lengths()});
    m_bInGroup = true;
    try {
        std::vector<PGresult*> results = PipelineAll(steps);
        for (int i = bReserve ? PQntuples(results[2]) : 0; i-- > 0;)
            m_reserved.push_back(GetInt64(results[2], i, 0)); // taken from the back
        for (size_t i = 0; i + 1 < results.size(); ++i)
            PQclear(results[i]);
        m_pGroupRows = results.back();
        FilePrefetched(contents);
    } catch (const CDbException&) {
        RollbackGroup();
        throw;
    }
}

// Files the group's lookups under each file's key, each with the rows that
// answer it. A file the group holds twice is answered once: the second
// asks the server when it seeks.
void CPgStore::FilePrefetched(const std::vector<CFileFingerprint>& contents) {
    std::vector<std::vector<int>*> answers(contents.size(), nullptr);
    for (size_t i = 0; i < contents.size(); ++i) {
        auto [it, bFirst] = m_prefetched.emplace(FileKey(contents[i]), std::vector<int>());
        if (bFirst)
            answers[i] = &it->second;
    }
    for (int nRow = 0; nRow < PQntuples(m_pGroupRows); ++nRow) {
        const int64_t nLookup = GetInt64(m_pGroupRows, nRow, kLookupColumn) - 1;
        if (nLookup >= 0 && size_t(nLookup) < answers.size() && answers[size_t(nLookup)])
            answers[size_t(nLookup)]->push_back(nRow);
    }
}

// The records with ids drawn go in one statement; any other (ids could not
// be drawn) in a statement of its own, all in one round trip with the
// readings and COMMIT.
void CPgStore::CommitGroup() {
    EndSeek();
    if (!m_bInGroup)
        return;
    std::vector<const CFileFingerprint*> numbered;
    CPgArray digests(kByteaOid), ids(kInt8Oid);
    std::vector<CPgParams> singles(size_t(std::count(m_groupedIds.begin(), m_groupedIds.end(), 0)));
    std::vector<CStep> steps;
    for (size_t i = 0, nSingle = 0; i < m_grouped.size(); ++i) {
        const CFileFingerprint& fp = m_grouped[i];
        if (m_groupedIds[i] == 0) {
            AddAppend(steps, singles[nSingle++], fp);
            continue;
        }
        numbered.push_back(&fp);
        if (fp.HasDigest())
            digests.Bytes(fp.GetDigest(), CFileFingerprint::DigestBytes);
        else
            digests.Null();
        ids.Int64(m_groupedIds[i]);
    }
    CPgParams appends, readings;
    if (!numbered.empty()) {
        AddRecordArrays(appends, numbered);
        digests.AddTo(appends);
        ids.AddTo(appends);
        appends.Finish();
        steps.push_back(
            {kAppendGroup, nullptr, appends.Count(), appends.Values(), appends.Lengths()});
    }
    if (!m_groupReadings.empty()) {
        AddReadingArrays(readings, m_groupReadings);
        steps.push_back(
            {kStoreReadings, nullptr, readings.Count(), readings.Values(), readings.Lengths()});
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
    m_prefetched.clear();
    PQclear(m_pGroupRows);
    m_pGroupRows = nullptr;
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

// The readings as the nine arrays of store_readings, finished. A path that
// comes more than once is stored with its last reading: one statement may
// not write a row twice.
void CPgStore::AddReadingArrays(CPgParams& params, const std::vector<CReadingRow>& rows) {
    std::map<std::pair<std::string, std::string>, size_t> last; // (machine, path) -> its last row
    for (size_t i = 0; i < rows.size(); ++i)
        last[{rows[i].strMachine, rows[i].strPath}] = i;
    CPgArray machines(kTextOid), paths(kByteaOid);
    std::vector<CPgArray> numbers(kReadingColumns - 2, CPgArray(kInt8Oid));
    for (const auto& [place, nRow] : last) {
        const CReadingRow& row = rows[nRow];
        machines.Bytes(row.strMachine.data(), row.strMachine.size());
        paths.Bytes(row.strPath.data(), row.strPath.size());
        const CFileReading& reading = row.reading;
        const int64_t nValues[] = {int64_t(reading.identity.device),
                                   int64_t(reading.identity.inode),
                                   int64_t(reading.identity.length),
                                   reading.identity.modifiedNs,
                                   reading.identity.changedNs,
                                   reading.readAtNs,
                                   reading.record};
        for (size_t i = 0; i < numbers.size(); ++i)
            numbers[i].Int64(nValues[i]);
    }
    machines.AddTo(params);
    paths.AddTo(params);
    for (const CPgArray& array : numbers)
        array.AddTo(params);
    params.Finish();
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
        m_pRows = m_pGroupRows;
        m_seekRows = std::move(prefetched->second);
        m_prefetched.erase(prefetched);
    } else {
        const char* const pszNames[] = {kSeekLength, kSeekSamples, kSeekFingerprint, kSeekFile};
        CPgParams params;
        AddSeekParams(params, key, nMatch);
        m_pRows = Run(pszNames[int(nMatch)], params.Count(), params.Values(), params.Lengths());
        m_seekRows.resize(size_t(PQntuples(m_pRows)));
        std::iota(m_seekRows.begin(), m_seekRows.end(), 0);
    }
    m_nRow = 0;
    if (!m_seekRows.empty())
        return true;
    EndSeek();
    return false;
}

void CPgStore::Read(CFileFingerprint& fp, int64_t& nRecord) {
    ReadRow(m_pRows, m_seekRows[size_t(m_nRow)], fp, nRecord);
}

bool CPgStore::MoveNext() {
    if (!m_pRows || size_t(++m_nRow) >= m_seekRows.size()) {
        EndSeek();
        return false;
    }
    return true;
}

void CPgStore::EndSeek() {
    if (m_pRows != m_pGroupRows) // the group's lookups stay for its other files
        PQclear(m_pRows);
    m_pRows = nullptr;
    m_seekRows.clear();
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
    const std::string& strMachine, const std::string& strFolder,
    const std::function<void(const std::string&, const CFileReading&)>& visit) {
    if (!m_bReadsReadings)
        return;
    if (m_bLost)
        Throw(nullptr);
    const std::string strEnd = FolderReadingsEnd(strFolder);
    const int nValues = strEnd.empty() ? 1 : 3;
    const int formats[] = {kBinary, kBinary, kBinary};
    const char* values[] = {strMachine.c_str(), strFolder.data(), strEnd.data()};
    const int lengths[] = {int(strMachine.size()), int(strFolder.size()), int(strEnd.size())};
    if (PQsendQueryPrepared(m_pConn, strEnd.empty() ? kReadings : kReadingsUnder, nValues, values,
                            lengths, formats, kBinary) != 1)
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

// One statement: outside a group and an addition it is a transaction of
// its own; in a group the readings go with the group's commit.
void CPgStore::StoreReadings(const std::string& strMachine,
                             const std::vector<std::pair<std::string, CFileReading>>& readings) {
    if (!m_bStoresReadings || readings.empty())
        return;
    if (m_bInGroup) {
        for (const auto& [strPath, reading] : readings)
            m_groupReadings.push_back({strMachine, strPath, reading});
        return;
    }
    std::vector<CReadingRow> rows;
    for (const auto& [strPath, reading] : readings)
        rows.push_back({strMachine, strPath, reading});
    std::vector<CStep> steps;
    CPgParams lock, params;
    if (m_bInAddition && m_bBeginPending)
        AddBegin(steps, lock);
    m_bBeginPending = false;
    AddReadingArrays(params, rows);
    steps.push_back({kStoreReadings, nullptr, params.Count(), params.Values(), params.Lengths()});
    PQclear(Pipeline(steps));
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
