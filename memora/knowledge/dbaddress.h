// CDbAddress: where a knowledge base lives, as the user wrote it.
//
// An address is either the path of a knowledge database file or the
// connection URI of a knowledge base on a PostgreSQL server
// ("postgresql://" or "postgres://", libpq's URI form:
// postgresql://[user[:password]@][host][:port][/dbname][?keyword=value&...]).
// A server address may name the schema that holds the knowledge base with
// the parameter "schema" (default "memora"); that parameter is memora's own
// and is taken out before the URI reaches libpq.
//
// The class only reads the text: it connects to nothing and checks nothing
// that libpq checks. Its display form never holds a password (the password
// of the user part, the "password" and "sslpassword" parameters in any
// letter case), so it is the form for titles, lists, settings and messages.
#pragma once

#include <string>
#include <vector>

class CDbAddress {
public:
    explicit CDbAddress(std::string strAddress);

    // Does the text name a server knowledge base (a PostgreSQL URI).
    static bool IsServerAddress(const std::string& strAddress);
    // The address without its passwords; a file path comes back unchanged.
    static std::string ToDisplay(const std::string& strAddress);

    bool IsServer() const { return m_bServer; }
    const std::string& GetAddress() const { return m_strAddress; }
    // Without passwords (see ToDisplay).
    std::string GetDisplay() const;
    // The URI for libpq: the address without memora's own parameters.
    std::string GetConnectionUri() const;
    // The schema of the knowledge base on the server, decoded.
    const std::string& GetSchema() const { return m_strSchema; }
    // The text with every password of the address in it masked, for
    // messages that may quote the address.
    std::string Mask(const std::string& strText) const;

private:
    struct CParameter {
        std::string strRaw;     // keyword=value as written
        std::string strKeyword; // the keyword, decoded
        std::string strValue;   // the value, decoded
    };

    void Parse();
    std::string Rebuild(bool bWithSecrets, bool bWithOwn) const;

    std::string m_strAddress;             // as given
    bool m_bServer;                       // a PostgreSQL URI
    std::string m_strPrefix;              // "postgresql://" or "postgres://"
    std::string m_strUser;                // the user part before ':' (as written), or empty
    std::string m_strPassword;            // the password of the user part, as written
    bool m_bUserPart;                     // the URI has a user part ("...@")
    bool m_bPassword;                     // the user part has a password (":...")
    std::string m_strRest;                // hosts, port and database, up to '?'
    std::vector<CParameter> m_parameters; // the query parameters in order
    std::string m_strSchema;              // "memora" unless a parameter names another
};
