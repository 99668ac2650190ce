// Draws one SVG picture of data/ into a PNG of the size the picture declares
// (its width and height). A picture the SVG renderer only half understands
// fails the build instead of shipping with parts silently missing.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QXmlStreamReader>

#include <cstdio>
#include <cstring>

namespace {

int g_svgWarnings = 0;

void ReportMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    const bool fromSvg = context.category && std::strncmp(context.category, "qt.svg", 6) == 0;
    const bool serious = type == QtCriticalMsg || type == QtFatalMsg;
    if (fromSvg && type != QtDebugMsg && type != QtInfoMsg)
        ++g_svgWarnings;
    // The offscreen platform's remarks about the environment are noise in a
    // build log; the renderer's own are what the author must see.
    if (fromSvg || serious)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

// The renderer quietly picks 100x100 for a picture without a size, which would
// resize a button to it; every picture must say how big it is.
bool DeclaresSize(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement) {
            const QXmlStreamAttributes attributes = xml.attributes();
            return attributes.hasAttribute(QStringLiteral("width"))
                && attributes.hasAttribute(QStringLiteral("height"));
        }
    }
    return false;
}

int Fail(const QString& text)
{
    std::fprintf(stderr, "tw_art_render: %s\n", qPrintable(text));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // A build machine has no display; text in the pictures still needs fonts.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(ReportMessage);
    QGuiApplication app(argc, argv);

    const QStringList args = app.arguments();
    if (args.size() != 3)
        return Fail(QStringLiteral("usage: tw_art_render <picture.svg> <picture.png>"));
    const QString source = args.at(1);
    const QString target = args.at(2);

    QSvgRenderer renderer(source);
    if (!renderer.isValid())
        return Fail(QStringLiteral("%1: not a picture the SVG renderer can read").arg(source));
    const QSize size = renderer.defaultSize();
    if (!DeclaresSize(source) || size.isEmpty())
        return Fail(QStringLiteral("%1: width and height are missing").arg(source));

    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    renderer.render(&painter);
    painter.end();

    if (g_svgWarnings > 0)
        return Fail(QStringLiteral("%1: the SVG renderer did not understand all of it").arg(source));
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return Fail(QStringLiteral("%1: cannot create the folder").arg(target));
    if (!picture.save(target, "PNG"))
        return Fail(QStringLiteral("%1: cannot write the picture").arg(target));
    return 0;
}
