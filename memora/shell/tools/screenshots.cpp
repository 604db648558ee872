// Writes pictures of memora's main window into the folder given as the only
// argument: with no document, then with one document window, then with each
// of that window's menus open and its first item's prompt in the status bar.

#include "memora/framework/mdiframe.h"
#include "memora/shell/memoraapp.h"
#include "memora/shell/resource.h"
#include "memora/shell/resources.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <cstdio>

namespace {

// The shell registration is not part of a picture run.
class CScreenshotApp : public CMemoraApp {
protected:
    void RegisterShellFileTypes() override {}
};

void Settle() {
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
}

// The main window with popup (if any) drawn where it shows on the screen.
QImage Picture(QWidget* window, QMenu* popup) {
    QImage image = window->grab().toImage();
    if (popup && popup->isVisible()) {
        QPainter painter(&image);
        painter.drawPixmap(window->mapFromGlobal(popup->pos()), popup->grab());
    }
    return image;
}

bool Save(const QImage& image, const QString& path) {
    if (!image.save(path))
        return false;
    std::printf("%s\n", qPrintable(path));
    return true;
}

// The ten tool-bar images side by side, magnified six times.
QImage ToolBarImages() {
    constexpr int kZoom = 6, kGap = 8;
    QImage image((16 * kZoom + kGap) * 10 + kGap, 15 * kZoom + 2 * kGap, QImage::Format_ARGB32);
    image.fill(QColor(192, 192, 192));
    QPainter painter(&image);
    for (int i = 0; i < 10; ++i)
        painter.drawPixmap(QRect(kGap + i * (16 * kZoom + kGap), kGap, 16 * kZoom, 15 * kZoom),
                           ToolBarImage(IDR_MAINFRAME, i));
    return image;
}

QString MenuName(QString title) {
    return title.remove(QLatin1Char('&')).toLower();
}

} // namespace

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: memora_screenshots FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);

    CScreenshotApp app;
    if (!app.InitInstance())
        return 1;
    CMDIFrameWnd* frame = app.m_pMainWnd;
    frame->resize(800, 600);
    Settle();
    bool ok = Save(ToolBarImages(), folder + QStringLiteral("/0-toolbar-images.png"));
    ok = Save(Picture(frame, nullptr), folder + QStringLiteral("/1-no-document.png")) && ok;

    const QString doc = folder + QStringLiteral("/knowledge.mdb");
    QFile::remove(doc);
    app.OpenDocumentFile(doc);
    frame->UpdateCommandStates();
    Settle();
    ok = Save(Picture(frame, nullptr), folder + QStringLiteral("/2-document.png")) && ok;

    int n = 3;
    for (QAction* top : frame->menuBar()->actions()) {
        QMenu* menu = top->menu();
        if (!menu)
            continue;
        frame->menuBar()->setActiveAction(top);
        Settle();
        if (!menu->actions().isEmpty())
            menu->setActiveAction(menu->actions().front());
        Settle();
        const QString name = QStringLiteral("/%1-menu-%2.png").arg(n++).arg(MenuName(top->text()));
        ok = Save(Picture(frame, menu), folder + name) && ok;
        menu->hide();
        Settle();
    }
    app.CloseAllDocuments();
    QFile::remove(doc);
    return ok ? 0 : 1;
}
