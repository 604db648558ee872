// CDbException: carries the storage engine's message and result code.
#include "memora/knowledge/dbexception.h"

CDbException::CDbException(int nRetCode, const std::string& strMessage)
    : std::runtime_error(strMessage), m_nRetCode(nRetCode) {}
