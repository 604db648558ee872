// memora: start-up. A shell open request goes to a running instance when
// there is one; otherwise the application starts (and opens the request's
// files once it is up). Where no display answers, one line says so and what
// works instead, rather than the toolkit ending the process. --help and
// --version answer on standard output without a display; every other
// argument is left to the toolkit and the application as before.

#include "memora/shell/memoraapp.h"
#include "memora/shell/shellopen.h"

#include <QApplication>
#include <QCommandLineParser>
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

// Answers -h/--help or -v/--version on standard output: true, with the
// exit code in *pnExit. The files of --shell-open are never read as
// options, whatever they begin with.
bool AnswerInformation(int argc, char** argv, int* pnExit) {
    if (argc < 2 || std::strcmp(argv[1], "--shell-open") == 0)
        return false;
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("memora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MEMORA_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Keeps knowledge databases of file fingerprints, checks files and trees "
                       "against them, and compares trees by content."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addOption(QCommandLineOption(
        QStringLiteral("shell-open"),
        QStringLiteral("Open the files that follow in the running memora, or start with them.")));
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("With --shell-open: a knowledge database."),
                                 QStringLiteral("[--shell-open FILE...]"));
    parser.parse(core.arguments()); // the toolkit's own options are no error here
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        *pnExit = 0;
        return true;
    }
    if (parser.isSet(version)) {
        std::printf("memora %s\n", MEMORA_VERSION);
        *pnExit = 0;
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (ForwardShellOpen(argc, argv))
        return 0;
    int nExit = 0;
    if (AnswerInformation(argc, argv, &nExit))
        return nExit;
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
