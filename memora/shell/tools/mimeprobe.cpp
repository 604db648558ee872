// Prints the MIME type that the desktop's shared MIME database gives each
// file named on the command line, one "FILE<TAB>TYPE" line each, by name and
// content as a file manager decides it. The database is the one that
// $XDG_DATA_HOME and $XDG_DATA_DIRS point at, so a test can point them at an
// installed tree. It reads the files and changes nothing.

#include <QCoreApplication>
#include <QMimeDatabase>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QMimeDatabase db;
    for (int i = 1; i < argc; ++i)
        std::printf("%s\t%s\n", argv[i],
                    qPrintable(db.mimeTypeForFile(QString::fromLocal8Bit(argv[i])).name()));
    return 0;
}
