// CDbException: the one exception class of the knowledge engine.
//
// Every failure of the storage engine that the knowledge database does not
// turn into a boolean result arrives as a CDbException carrying the engine's
// own message, and its status (CStatus) for callers that tell one kind of
// failure from another: a busy base, a lost server, a full disk. The
// knowledge database throws it; the command dispatcher of the shell catches
// it and shows the message. Nothing in the engine catches it.
#pragma once

#include "memora/knowledge/status.h"

#include <stdexcept>
#include <string>

class CDbException : public std::runtime_error {
public:
    // A failure of no finer kind (CStatus::Code::IoError) with this message.
    explicit CDbException(const std::string& strMessage);
    // A failure with its status; the message is the status's.
    explicit CDbException(const CStatus& status);

    const char* GetErrorMessage() const { return what(); } // the engine's message
    const CStatus& GetStatus() const { return m_status; }

private:
    CStatus m_status;
};
