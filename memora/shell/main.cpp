// memora: start-up. A shell open request goes to a running instance when
// there is one; otherwise the application starts (and opens the request's
// files once it is up). Where no display answers, one line says so and what
// works instead, rather than the toolkit ending the process.

#include "memora/shell/memoraapp.h"
#include "memora/shell/shellopen.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

#include <X11/Xlib.h>

namespace {

constexpr int kExitNoDisplay = 1;

// Whether the toolkit will find a display: a platform or a Wayland display
// named in the environment is taken as it is; an X11 display must answer.
bool DisplayAnswers() {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") ||
        qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        return true;
    Display* pDisplay = XOpenDisplay(nullptr);
    if (pDisplay == nullptr)
        return false;
    XCloseDisplay(pDisplay);
    return true;
}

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
    if (!DisplayAnswers()) {
        std::fprintf(stderr, "memora: no display to open a window on (DISPLAY unset or not "
                             "answering); memora-cli and dupscan work without one, or run "
                             "xvfb-run -a memora\n");
        return kExitNoDisplay;
    }
    QApplication app(argc, argv);
    CMemoraApp theApp;
    if (!theApp.InitInstance())
        return theApp.ExitInstance();
    return theApp.Run();
}
