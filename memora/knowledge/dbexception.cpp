// CDbException: carries the storage engine's message and status.
#include "memora/knowledge/dbexception.h"

CDbException::CDbException(const std::string& strMessage)
    : std::runtime_error(strMessage), m_status(CStatus::Code::IoError, strMessage) {}

CDbException::CDbException(const CStatus& status)
    : std::runtime_error(status.GetMessage()), m_status(status) {}
