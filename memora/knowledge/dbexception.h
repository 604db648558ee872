// CDbException: the one exception class of the knowledge engine.
//
// Every failure of the storage engine that the knowledge database does not
// turn into a boolean result arrives as a CDbException carrying the engine's
// own message and result code. The knowledge database throws it; the
// command dispatcher of the shell catches it and shows the message. Nothing
// in the engine catches it.
#pragma once

#include <stdexcept>
#include <string>

class CDbException : public std::runtime_error {
public:
    CDbException(int nRetCode, const std::string& strMessage);

    int GetRetCode() const { return m_nRetCode; }          // the engine's result code
    const char* GetErrorMessage() const { return what(); } // the engine's message

private:
    int m_nRetCode; // SQLite result code (extended where available)
};
