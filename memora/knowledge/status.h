// CStatus: what an engine operation came to, where its failure crosses a
// layer (to a front end, from a store to the knowledge base).
//
// A status is Ok, or a failure with a code a caller can switch on, the
// errno value where the host gave one, and the message that is shown as
// it stands. The codes sort the failures by what a caller can do about them:
// look elsewhere (NotFound), ask for rights (NoAccess), wait and retry
// (Busy), stop trusting the data (Corrupt), free space (NoSpace), reconnect
// (Lost), mend the request (Invalid); IoError is every other failure of the
// host or the storage engine.
#pragma once

#include <string>

class CStatus {
public:
    enum class Code {
        Ok,
        NotFound, // no such file, folder, database or record
        NoAccess, // the rights, or a read-only file or file system, forbid it
        Busy,     // another user holds what is needed; a later try may pass
        Corrupt,  // the data are damaged, or not what they claim to be
        NoSpace,  // the disk or a quota is full
        IoError,  // the host or the storage engine failed otherwise
        Lost,     // the connection to the server is gone
        Invalid,  // the request itself is wrong: a bad address, name or value
    };

    CStatus() = default; // Ok
    CStatus(Code code, std::string strMessage, int nErrno = 0);

    // The failure errno nErrno stands for; the message is strerror's unless
    // one is given. 0 gives Ok.
    static CStatus FromErrno(int nErrno, std::string strMessage = std::string());
    // The failure an SQLite result code (primary or extended) stands for.
    static CStatus FromSqlite(int nResultCode, std::string strMessage);
    // The failure a server's SQLSTATE stands for (empty: none given).
    static CStatus FromSqlState(const std::string& strSqlState, std::string strMessage);

    bool IsOk() const { return m_code == Code::Ok; }
    Code GetCode() const { return m_code; }
    int GetErrno() const { return m_nErrno; } // 0 when the host gave none
    const std::string& GetMessage() const { return m_strMessage; }

private:
    Code m_code = Code::Ok;
    int m_nErrno = 0;
    std::string m_strMessage;
};
