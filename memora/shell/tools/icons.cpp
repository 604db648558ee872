// Writes memora's program and document icons into an icon-theme tree under
// the folder given as the only argument: SIZExSIZE/apps/memora.png and
// SIZExSIZE/mimetypes/<type>.png for 16, 32 and 48 pixels, and the same two
// pictures as SVG under scalable/. They are drawn by the code that draws the
// icons inside the program, so the desktop shows what the window shows; the
// SVG holds the 48-pixel picture as squares, sharp at any size.
// The build runs it; the installation copies the tree. It changes nothing else.

#include "memora/framework/doctemplate.h"
#include "memora/framework/stringtable.h"
#include "memora/shell/resource.h"
#include "memora/shell/resources.h"
#include "memora/shell/shellregistration.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>

namespace {

const int kPixelSizes[] = {16, 32, 48};
const int kScalableFrom = 48; // the picture the SVG copies, the largest

struct CIconFile {
    unsigned nID;    // icon group
    QString strKind; // theme context: "apps" or "mimetypes"
    QString strName; // theme icon name
};

// The theme name of the document icon: the MIME type with '-' for '/'.
QString DocumentIconName() {
    CShellTypeInfo info;
    info.strTypeId = CStringTable::Field(IDR_MEMORATYPE, CDocTemplate::regFileTypeId);
    return CShellRegistration::MimeTypeName(info).replace(QLatin1Char('/'), QLatin1Char('-'));
}

bool WritePng(const CIconFile& icon, const QString& dir, int size) {
    const QString path = QStringLiteral("%1/%2x%2/%3").arg(dir).arg(size).arg(icon.strKind);
    return QDir().mkpath(path) &&
           IconResource(icon.nID)
               .pixmap(size, size)
               .save(path + QLatin1Char('/') + icon.strName + QStringLiteral(".png"));
}

// The picture as SVG: a rectangle for each run of one colour in a row.
QByteArray SvgText(const QImage& image, const QString& strTitle) {
    QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" "
                                  "height=\"%2\" viewBox=\"0 0 %1 %2\" "
                                  "shape-rendering=\"crispEdges\">\n<title>%3</title>\n")
                       .arg(image.width())
                       .arg(image.height())
                       .arg(strTitle.toHtmlEscaped());
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width();) {
            const QRgb rgb = image.pixel(x, y);
            int end = x + 1;
            while (end < image.width() && image.pixel(end, y) == rgb)
                ++end;
            if (qAlpha(rgb) != 0)
                text += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"1\" "
                                       "fill=\"%4\" fill-opacity=\"%5\"/>\n")
                            .arg(x)
                            .arg(y)
                            .arg(end - x)
                            .arg(QColor(rgb).name())
                            .arg(qAlpha(rgb) / 255.0);
            x = end;
        }
    }
    return (text + QStringLiteral("</svg>\n")).toUtf8();
}

bool WriteSvg(const CIconFile& icon, const QString& dir) {
    const QString path = dir + QStringLiteral("/scalable/") + icon.strKind;
    if (!QDir().mkpath(path))
        return false;
    const QImage image = IconResource(icon.nID)
                             .pixmap(kScalableFrom, kScalableFrom)
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32);
    QFile file(path + QLatin1Char('/') + icon.strName + QStringLiteral(".svg"));
    const QByteArray text = SvgText(image, icon.strName);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    CStringTable::Install(StringTableResource());
    if (argc != 2) {
        std::fprintf(stderr, "usage: memora_icons DIR\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const CIconFile icons[] = {{IDR_MAINFRAME, QStringLiteral("apps"), QStringLiteral("memora")},
                               {IDR_MEMORATYPE, QStringLiteral("mimetypes"), DocumentIconName()}};
    for (const CIconFile& icon : icons) {
        bool bOk = WriteSvg(icon, dir);
        for (int size : kPixelSizes)
            bOk = bOk && WritePng(icon, dir, size);
        if (!bOk) {
            std::fprintf(stderr, "memora_icons: cannot write %s under %s\n",
                         qPrintable(icon.strName), argv[1]);
            return 1;
        }
    }
    return 0;
}
