// CStatus: the codes of errno values, SQLite result codes and SQLSTATEs.
#include "memora/knowledge/status.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// SQLite keeps the primary code in the low 8 bits and the detail above them: SQLITE_BUSY_SNAPSHOT
// is 517, and 517 & 0xFF gives 5, SQLITE_BUSY.
const int kPrimaryCodeMask = 0xFF; // an extended SQLite code's primary code

// SQLSTATE classes and codes (PostgreSQL, appendix A).
const char kStateTransactionRollback[] = "40"; // serialization failure, deadlock
// Two-character values match a whole SQLSTATE class, five-character ones a single code.
const char kStateNoSpaceClass[] = "53";        // insufficient resources, disk full
const char kStateConnectionClass[] = "08";     // connection exception
const char kStateNoPrivilege[] = "42501";      // insufficient privilege
const char kStateUndefinedTable[] = "42P01";
const char kStateUndefinedSchema[] = "3F000";
const char kStateDataCorrupted[] = "XX001";
const char kStateIndexCorrupted[] = "XX002";
const char kStateDataExceptionClass[] = "22"; // a value the server refused

// Groups errno values by what a caller can do about them; a value not listed, EIO among them,
// becomes IoError.
CStatus::Code CodeOfErrno(int nErrno) {
    switch (nErrno) {
    case ENOENT:
    case ENOTDIR:
        return CStatus::Code::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return CStatus::Code::NoAccess;
    case EBUSY:
    case EAGAIN:
    case ETXTBSY:
        return CStatus::Code::Busy;
    case ENOSPC:
    case EDQUOT:
        return CStatus::Code::NoSpace;
    case EINVAL:
    case ENAMETOOLONG:
    case ELOOP:
    case EISDIR:
        return CStatus::Code::Invalid;
    default:
        return CStatus::Code::IoError;
    }
}

// Masks first, so extended codes land in the case of their primary code. SQLITE_ROW and
// SQLITE_DONE have no case and would come out as IoError, so a step's normal results must not be
// passed here.
CStatus::Code CodeOfSqlite(int nResultCode) {
    switch (nResultCode & kPrimaryCodeMask) {
    case SQLITE_OK:
        return CStatus::Code::Ok;
    case SQLITE_NOTFOUND:
    case SQLITE_CANTOPEN:
        return CStatus::Code::NotFound;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
        return CStatus::Code::NoAccess;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return CStatus::Code::Busy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return CStatus::Code::Corrupt;
    case SQLITE_FULL:
        return CStatus::Code::NoSpace;
    case SQLITE_MISUSE:
    case SQLITE_RANGE:
    case SQLITE_MISMATCH:
    case SQLITE_CONSTRAINT:
    case SQLITE_TOOBIG:
        return CStatus::Code::Invalid;
    default:
        return CStatus::Code::IoError;
    }
}

// A string shorter than the prefix does not match, since strncmp stops at its terminating null.
bool StartsWith(const char* psz, const char* pszPrefix) {
    return std::strncmp(psz, pszPrefix, std::strlen(pszPrefix)) == 0;
}

// Class 42 is split by full code, because 42501 means NoAccess while 42P01 means NotFound; another
// code of that class, such as 42601, falls through to IoError. No prefix here begins another, so
// the order of the tests does not affect the result.
CStatus::Code CodeOfSqlState(const char* pszState) {
    if (StartsWith(pszState, kStateConnectionClass))
        return CStatus::Code::Lost;
    // A deadlock, 40P01, matches "40" and is reported as Busy, like a locked SQLite database.
    if (StartsWith(pszState, kStateTransactionRollback))
        return CStatus::Code::Busy;
    if (StartsWith(pszState, kStateNoSpaceClass))
        return CStatus::Code::NoSpace;
    if (StartsWith(pszState, kStateNoPrivilege))
        return CStatus::Code::NoAccess;
    if (StartsWith(pszState, kStateUndefinedTable) || StartsWith(pszState, kStateUndefinedSchema))
        return CStatus::Code::NotFound;
    if (StartsWith(pszState, kStateDataCorrupted) || StartsWith(pszState, kStateIndexCorrupted))
        return CStatus::Code::Corrupt;
    if (StartsWith(pszState, kStateDataExceptionClass))
        return CStatus::Code::Invalid;
    return CStatus::Code::IoError;
}

} // namespace

CStatus::CStatus(Code code, std::string strMessage, int nErrno)
    : m_code(code), m_nErrno(nErrno), m_strMessage(std::move(strMessage)) {}

// Keeps the errno value itself beside the code, since several values share one code.
CStatus CStatus::FromErrno(int nErrno, std::string strMessage) {
    // Zero means no error: the result is a default status and the given message is dropped.
    if (nErrno == 0)
        return CStatus();
    // The text is copied into the string at once, as a later strerror call may overwrite its
    // buffer.
    if (strMessage.empty())
        strMessage = std::strerror(nErrno);
    return CStatus(CodeOfErrno(nErrno), std::move(strMessage), nErrno);
}

// Unlike FromErrno, this keeps the message even for SQLITE_OK and leaves an empty one empty.
CStatus CStatus::FromSqlite(int nResultCode, std::string strMessage) {
    return CStatus(CodeOfSqlite(nResultCode), std::move(strMessage));
}

CStatus CStatus::FromSqlState(const std::string& strSqlState, std::string strMessage) {
    return CStatus(CodeOfSqlState(strSqlState.c_str()), std::move(strMessage));
}
