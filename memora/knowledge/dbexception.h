// CDbException: the one exception class of the knowledge engine.
//
// Every failure of the storage engine that the knowledge database does not
// turn into a boolean result arrives as a CDbException carrying the engine's
// own message. The knowledge database throws it; the
// command dispatcher of the shell catches it and shows the message. Nothing
// in the engine catches it.
#pragma once

#include <stdexcept>
#include <string>

class CDbException : public std::runtime_error {
public:
    explicit CDbException(const std::string& strMessage);

    const char* GetErrorMessage() const { return what(); } // the engine's message
};
