// CDbException: carries the storage engine's message.
#include "memora/knowledge/dbexception.h"

CDbException::CDbException(const std::string& strMessage) : std::runtime_error(strMessage) {}
