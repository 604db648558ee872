// CTempDatabaseFile: the temporary knowledge database of a directory
// comparison. The constructor makes a new, empty file named "kn", a unique
// part and ".mdb" in the system's temporary folder ($TMPDIR, else /tmp) in
// one step with exclusive creation, so no other file is ever taken over.
// The knowledge base treats the empty file as a database still to create.
// The destructor removes the file (with the engine's side files) unless it
// was handed over with Release, to the result document that removes it when
// it closes. From its creation until Remove, the file is registered with
// CRemoveOnSignal, so a signal that ends the process (SIGINT, SIGTERM,
// SIGHUP, SIGPIPE) removes it too.
#pragma once

#include <string>

class CTempDatabaseFile {
public:
    CTempDatabaseFile();
    ~CTempDatabaseFile();
    CTempDatabaseFile(const CTempDatabaseFile&) = delete;
    CTempDatabaseFile& operator=(const CTempDatabaseFile&) = delete;

    // False when the file could not be created; GetPath is then empty.
    bool IsCreated() const { return !m_strPath.empty(); }
    const std::string& GetPath() const { return m_strPath; }

    // Hands the file over: it is no longer removed by this object, but
    // still on a signal until Remove.
    std::string Release();

    // Removes a database file and the side files the engine may leave,
    // then unregisters it from the removal on a signal.
    static void Remove(const std::string& path);

private:
    std::string m_strPath; // the file, empty when none is held
};
