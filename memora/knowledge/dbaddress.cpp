// CDbAddress: reading a knowledge base address.
//
// The URI is split the way libpq splits it: after the prefix, the user part
// runs up to the first '@' that comes before any '/'; the query parameters
// follow the first '?' after it and are separated by '&'. Keywords and
// values are percent-decoded before they are compared, as libpq decodes
// them, so an encoded "pass%77ord" is a password too. Everything else is
// kept as written.
#include "memora/knowledge/dbaddress.h"

#include "memora/knowledge/asciicase.h"

#include <utility>

namespace {

const char* const kPrefixes[] = {"postgresql://", "postgres://"};
const char kSchemaKeyword[] = "schema"; // memora's own parameter
const char kDefaultSchema[] = "memora";
const char kMask[] = "********"; // stands for a password in messages
const char* const kSecretKeywords[] = {"password", "sslpassword"};

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = FoldAscii(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// %XX decoded; a '%' not followed by two hex digits stays as it is.
std::string Decode(const std::string& strText) {
    std::string strOut;
    for (size_t i = 0; i < strText.size(); ++i) {
        int nHigh = i + 2 < strText.size() && strText[i] == '%' ? HexValue(strText[i + 1]) : -1;
        int nLow = nHigh >= 0 ? HexValue(strText[i + 2]) : -1;
        if (nLow >= 0) {
            strOut += char(nHigh * 16 + nLow);
            i += 2;
        } else {
            strOut += strText[i];
        }
    }
    return strOut;
}

// In any letter case: libpq refuses "PASSWORD=...", but its value is meant
// as a password all the same.
bool IsSecret(const std::string& strKeyword) {
    for (const char* pszSecret : kSecretKeywords)
        if (EqualIgnoringAsciiCase(strKeyword, pszSecret))
            return true;
    return false;
}

void ReplaceAll(std::string& strText, const std::string& strWhat, const std::string& strWith) {
    if (strWhat.empty())
        return;
    for (size_t nAt = strText.find(strWhat); nAt != std::string::npos;
         nAt = strText.find(strWhat, nAt + strWith.size()))
        strText.replace(nAt, strWhat.size(), strWith);
}

} // namespace

CDbAddress::CDbAddress(std::string strAddress)
    : m_strAddress(std::move(strAddress)), m_bServer(IsServerAddress(m_strAddress)),
      m_bUserPart(false), m_bPassword(false), m_strSchema(kDefaultSchema) {
    if (m_bServer)
        Parse();
}

bool CDbAddress::IsServerAddress(const std::string& strAddress) {
    for (const char* pszPrefix : kPrefixes)
        if (strAddress.rfind(pszPrefix, 0) == 0)
            return true;
    return false;
}

std::string CDbAddress::ToDisplay(const std::string& strAddress) {
    return CDbAddress(strAddress).GetDisplay();
}

void CDbAddress::Parse() {
    for (const char* pszPrefix : kPrefixes)
        if (m_strAddress.rfind(pszPrefix, 0) == 0)
            m_strPrefix = pszPrefix;
    std::string strBody = m_strAddress.substr(m_strPrefix.size());
    size_t nUserEnd = strBody.find_first_of("@/");
    if (nUserEnd != std::string::npos && strBody[nUserEnd] == '@') {
        m_bUserPart = true;
        std::string strUser = strBody.substr(0, nUserEnd);
        size_t nColon = strUser.find(':');
        m_strUser = strUser.substr(0, nColon);
        m_bPassword = nColon != std::string::npos;
        if (m_bPassword)
            m_strPassword = strUser.substr(nColon + 1);
        strBody.erase(0, nUserEnd + 1);
    }
    size_t nQuery = strBody.find('?');
    m_strRest = strBody.substr(0, nQuery);
    if (nQuery == std::string::npos)
        return;
    std::string strQuery = strBody.substr(nQuery + 1);
    for (size_t nStart = 0; nStart <= strQuery.size();) {
        size_t nEnd = strQuery.find('&', nStart);
        if (nEnd == std::string::npos)
            nEnd = strQuery.size();
        CParameter parameter;
        parameter.strRaw = strQuery.substr(nStart, nEnd - nStart);
        size_t nEqual = parameter.strRaw.find('=');
        parameter.strKeyword = Decode(parameter.strRaw.substr(0, nEqual));
        if (nEqual != std::string::npos)
            parameter.strValue = Decode(parameter.strRaw.substr(nEqual + 1));
        if (parameter.strKeyword == kSchemaKeyword && !parameter.strValue.empty())
            m_strSchema = parameter.strValue;
        m_parameters.push_back(std::move(parameter));
        nStart = nEnd + 1;
    }
}

std::string CDbAddress::Rebuild(bool bWithSecrets, bool bWithOwn) const {
    std::string strOut = m_strPrefix;
    if (m_bUserPart && (bWithSecrets || !m_strUser.empty())) {
        strOut += m_strUser;
        if (bWithSecrets && m_bPassword)
            strOut += ":" + m_strPassword;
        strOut += "@";
    }
    strOut += m_strRest;
    std::string strQuery;
    for (const CParameter& parameter : m_parameters) {
        if ((!bWithSecrets && IsSecret(parameter.strKeyword)) ||
            (!bWithOwn && parameter.strKeyword == kSchemaKeyword))
            continue;
        strQuery += (strQuery.empty() ? "" : "&") + parameter.strRaw;
    }
    return strQuery.empty() ? strOut : strOut + "?" + strQuery;
}

std::string CDbAddress::GetDisplay() const {
    return m_bServer ? Rebuild(false, true) : m_strAddress;
}

std::string CDbAddress::GetConnectionUri() const {
    return m_bServer ? Rebuild(true, false) : m_strAddress;
}

std::string CDbAddress::Mask(const std::string& strText) const {
    std::string strOut = strText;
    std::vector<std::string> secrets = {m_strPassword, Decode(m_strPassword)};
    for (const CParameter& parameter : m_parameters)
        if (IsSecret(parameter.strKeyword))
            secrets.insert(secrets.end(), {parameter.strValue, parameter.strRaw});
    for (const std::string& strSecret : secrets)
        ReplaceAll(strOut, strSecret, kMask);
    return strOut;
}
