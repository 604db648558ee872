// memora: start-up. A shell open request goes to a running instance when
// there is one; otherwise the application starts (and opens the request's
// files once it is up).

#include "memora/shell/memoraapp.h"
#include "memora/shell/shellopen.h"

#include <QApplication>
#include <cstring>

namespace {

// Hands the files of `--shell-open FILE...` to a running instance.
bool ForwardShellOpen(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], "--shell-open") != 0)
        return false;
    QCoreApplication core(argc, argv);
    return CShellOpenServer::Send(core.arguments().mid(2));
}

} // namespace

int main(int argc, char** argv) {
    if (ForwardShellOpen(argc, argv))
        return 0;
    QApplication app(argc, argv);
    CMemoraApp theApp;
    if (!theApp.InitInstance())
        return theApp.ExitInstance();
    return theApp.Run();
}
