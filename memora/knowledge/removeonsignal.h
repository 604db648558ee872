// CRemoveOnSignal: files that go when a signal ends the process. While at
// least one path is registered, SIGINT, SIGTERM, SIGHUP and SIGPIPE (a
// reader that went away) remove every registered path with the side files
// the database engine may leave beside it ("-wal", "-shm", "-journal"), and
// then end the process as the signal would have. The handlers go in when
// the first path is registered and the dispositions before them come back
// when the last one goes.
//
// Only a signal whose action is the default one is taken over: a signal
// ignored (nohup, or a library that ignores SIGPIPE) or caught by someone
// else stays as it is, and a disposition changed while paths are registered
// is not undone. The registry holds a fixed number of paths in static
// storage, so the handler neither allocates nor locks; it only unlinks and
// raises the signal again, and may run on any thread. It does not remove
// files on SIGKILL, on a crash, or on a normal exit: the owner of a path
// removes it and then unregisters it.
#pragma once

#include <string>

class CRemoveOnSignal {
public:
    static const int kMaxPaths = 32; // paths registered at one time

    // Registers strPath. False when kMaxPaths are registered already or
    // the path is too long; it is then not removed on a signal.
    static bool Register(const std::string& strPath);
    // Unregisters one registration of strPath; nothing when there is none.
    static void Unregister(const std::string& strPath);
    // The paths registered now.
    static int Count();
};
