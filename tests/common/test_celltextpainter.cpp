// The cell text painter draws, pixel for pixel, what QPainter::drawText
// draws for the elided text, with counters changing their digits, elided
// and whole texts, odd cell heights, other fonts, resolutions and colours
// between paints and the cases it hands to QPainter; and it lays out a
// shape once, whatever its digits.
#include "celltextpainter.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QtTest>

namespace {

constexpr int kWidth = 420;
constexpr int kHeight = 44;
constexpr int kDpi = 96;
const QColor kInk(0x1E, 0x3A, 0x44);

// An image of `dpi` dots per inch: the painter's font has as many pixels
// per point.
QImage Blank(int dpi = kDpi)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.setDotsPerMeterX(qRound(dpi / 0.0254));
    image.setDotsPerMeterY(qRound(dpi / 0.0254));
    image.fill(Qt::white);
    return image;
}

void Prepare(QPainter& painter, const QFont& font, const QColor& ink = kInk)
{
    painter.setFont(font);
    painter.setPen(ink);
}

// What the list drew before: the elided text through QPainter.
QImage Expected(const QFont& font, const QRect& rect, Qt::Alignment alignment, const QString& text, int dpi = kDpi,
    const QColor& ink = kInk)
{
    QImage image = Blank(dpi);
    QPainter painter(&image);
    Prepare(painter, font, ink);
    const QString shown = QFontMetrics(painter.font()).elidedText(text, Qt::ElideRight, rect.width());
    painter.drawText(rect, int(alignment) | Qt::TextSingleLine, shown);
    return image;
}

QImage Drawn(CellTextPainter& cells, const QFont& font, const QRect& rect, Qt::Alignment alignment, const QString& text,
    int dpi = kDpi, const QColor& ink = kInk)
{
    QImage image = Blank(dpi);
    QPainter painter(&image);
    Prepare(painter, font, ink);
    cells.Draw(&painter, rect, alignment, text);
    return image;
}

// Whether every digit is as wide as the others, as in the usual interface
// fonts: only then are texts with digits drawn from kept shapes.
bool EvenDigits(const QFontMetrics& metrics)
{
    for (char digit = '1'; digit <= '9'; ++digit)
        if (metrics.horizontalAdvance(QLatin1Char(digit)) != metrics.horizontalAdvance(QLatin1Char('0')))
            return false;
    return true;
}

QFont Bold(int pointSize)
{
    QFont font = QApplication::font();
    font.setPointSize(pointSize);
    font.setBold(true);
    return font;
}

} // namespace

class TestCellTextPainter : public QObject {
    Q_OBJECT

private slots:
    void drawsWhatDrawTextDraws_data()
    {
        QTest::addColumn<QFont>("font");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<int>("alignment");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("fromShapes"); // false: every text handed to QPainter

        const QFont plain = QApplication::font();
        const int left = Qt::AlignLeft | Qt::AlignVCenter;
        const QStringList sizes { QStringLiteral("1023.99 KB"), QStringLiteral("0 KB"), QStringLiteral("7.5 MB"),
            QStringLiteral("3.25 GB"), QStringLiteral("12.3 KB/s"), QStringLiteral("98.7 KB/s") };
        const QStringList details {
            QStringLiteral("TCP: 1.2 KB/s Connects: 3, UDP: 0 KB/s Connects: 9 [Send:1.5 MB,Recv:77 KB]"),
            QStringLiteral("TCP: 8.9 KB/s Connects: 4, UDP: 6 KB/s Connects: 7 [Send:4.5 MB,Recv:21 KB]"),
            QStringLiteral("TCP: 10.75 KB/s Connects: 12, UDP: 0 KB/s Connects: 0 [Send:0 KB,Recv:0 KB]"),
        };
        QTest::newRow("sizes") << plain << QRect(3, 2, 84, 22) << left << sizes << true;
        QTest::newRow("odd cell height") << plain << QRect(3, 1, 84, 23) << left << sizes << true;
        QTest::newRow("detail, elided") << plain << QRect(3, 2, 240, 22) << left << details << true;
        QTest::newRow("detail, cut short") << plain << QRect(5, 2, 37, 21) << left << details << true;
        QTest::newRow("detail, whole") << plain << QRect(2, 2, 416, 22) << left << details << true;
        QTest::newRow("names and kerned pairs")
            << plain << QRect(3, 2, 300, 22) << left
            << QStringList { QStringLiteral("program-001.exe"), QStringLiteral("AVATAR To Te P. P: Ty"),
                   QStringLiteral("Wa Yo LT 11 71 17 1.1"), QStringLiteral("[Send:1,Recv:7]") }
            << true;
        QTest::newRow("bold, larger") << Bold(13) << QRect(3, 1, 200, 28) << left << (sizes + details) << true;
        QTest::newRow("right aligned: drawn by QPainter")
            << plain << QRect(3, 2, 120, 22) << int(Qt::AlignRight | Qt::AlignVCenter) << sizes << false;
        QTest::newRow("right to left text: drawn by QPainter")
            << plain << QRect(3, 2, 200, 22) << left
            << QStringList { QStringLiteral(u"\u05D0\u05D1 12 KB"), QStringLiteral(u"12 \u0627\u0644 KB") } << false;
        QTest::newRow("tabs and line breaks: drawn by QPainter")
            << plain << QRect(3, 2, 300, 22) << left
            << QStringList { QStringLiteral("12\t5 KB"), QStringLiteral("line 1\nline 2"), QStringLiteral("a\r\n7") }
            << false;
        QTest::newRow("glyphs from another font: drawn by QPainter")
            << plain << QRect(3, 2, 200, 22) << left << QStringList { QStringLiteral(u"12 \u4E2D\u6587 KB") } << false;
        // U+009C parts a text's variants, longest first: eliding picks the
        // first that fits, whose digits stand elsewhere in the text.
        QTest::newRow("length variants: drawn by QPainter")
            << plain << QRect(3, 2, 84, 22) << left
            << QStringList { QStringLiteral(u"Connects: 12, UDP: 0 KB/s\u009C7 KB"),
                   QStringLiteral(u"Sent 1234567890 KB\u009C1 KB\u009C9"), QStringLiteral(u"3 KB\u009C5") }
            << false;
        QFont underlined = plain;
        underlined.setUnderline(true);
        QTest::newRow("underlined: drawn by QPainter") << underlined << QRect(3, 2, 200, 22) << left << sizes << false;
        QTest::newRow("cell lower than a line: drawn by QPainter")
            << plain << QRect(3, 2, 84, 9) << left << sizes << false;
    }

    void drawsWhatDrawTextDraws()
    {
        QFETCH(QFont, font);
        QFETCH(QRect, rect);
        QFETCH(int, alignment);
        QFETCH(QStringList, texts);
        QFETCH(bool, fromShapes);
        CellTextPainter cells;
        // Twice: once laid out, once from what was kept.
        for (int round = 0; round < 2; ++round) {
            for (const QString& text : texts) {
                const QImage expected = Expected(font, rect, Qt::Alignment(alignment), text);
                const QImage drawn = Drawn(cells, font, rect, Qt::Alignment(alignment), text);
                if (drawn != expected)
                    QFAIL(qPrintable(QStringLiteral("round %1 drew \"%2\" differently").arg(round).arg(text)));
            }
        }
        // The pixels were the shortcut's own, not QPainter's both times.
        if (fromShapes)
            QVERIFY(cells.DrawnFromShapes() > 0);
        else
            QCOMPARE(cells.DrawnFromShapes(), 0);
    }

    // One painter for cells of other fonts, resolutions and colours in
    // turn: a shape kept for one is never drawn for another.
    void fontResolutionAndColourBetweenPaints()
    {
        struct Step {
            QFont font;
            int dpi;
            QColor ink;
            QString text;
        };
        const QFont plain = QApplication::font();
        const QColor red(0xC0, 0x10, 0x20);
        const QList<Step> steps {
            { plain, kDpi, kInk, QStringLiteral("12.5 MB") },
            { plain, 2 * kDpi, kInk, QStringLiteral("34.7 MB") },
            { plain, 2 * kDpi, red, QStringLiteral("56.1 MB") },
            { Bold(12), kDpi, red, QStringLiteral("78.9 MB") },
            { plain, kDpi, red, QStringLiteral("90.3 MB") },
            { plain, 2 * kDpi, kInk, QStringLiteral("24.6 MB") },
        };
        const QRect rect(3, 1, 300, 42);
        CellTextPainter cells;
        for (int round = 0; round < 2; ++round) {
            for (const Step& step : steps) {
                const QImage expected
                    = Expected(step.font, rect, Qt::AlignLeft | Qt::AlignVCenter, step.text, step.dpi, step.ink);
                const QImage drawn
                    = Drawn(cells, step.font, rect, Qt::AlignLeft | Qt::AlignVCenter, step.text, step.dpi, step.ink);
                if (drawn != expected)
                    QFAIL(qPrintable(QStringLiteral("round %1 drew \"%2\" at %3 dpi differently")
                                         .arg(round)
                                         .arg(step.text)
                                         .arg(step.dpi)));
            }
        }
        if (EvenDigits(QFontMetrics(plain)) && EvenDigits(QFontMetrics(Bold(12))))
            QCOMPARE(cells.DrawnFromShapes(), 2 * steps.size());
    }

    // A text whose digits are all cut off is drawn without them, but where
    // it is cut depends on how wide its digits are: in a font whose digits
    // differ in width, "Name 1" can fit where "Name 0" is cut.
    void digitsCutOffStillDecideTheCut()
    {
        const QRect cell(3, 2, 0, 22);
        for (const QString& family : QFontDatabase().families()) {
            const QFont font(family, 11);
            const QFontMetrics metrics(font);
            if (EvenDigits(metrics))
                continue;
            for (int width = 8; width <= 120; ++width) {
                const QString zeros = metrics.elidedText(QStringLiteral("Name 0"), Qt::ElideRight, width);
                if (zeros.contains(QLatin1Char('0')))
                    continue;
                for (char digit = '1'; digit <= '9'; ++digit) {
                    const QString text = QStringLiteral("Name ") + QLatin1Char(digit);
                    if (metrics.elidedText(text, Qt::ElideRight, width) == zeros)
                        continue;
                    const QRect rect = cell.adjusted(0, 0, width, 0);
                    CellTextPainter cells;
                    const QImage expected = Expected(font, rect, Qt::AlignLeft | Qt::AlignVCenter, text);
                    if (Drawn(cells, font, rect, Qt::AlignLeft | Qt::AlignVCenter, text) != expected)
                        QFAIL(qPrintable(QStringLiteral("%1, a cell %2 wide: \"%3\" drawn differently")
                                             .arg(family)
                                             .arg(width)
                                             .arg(text)));
                    return;
                }
            }
        }
        QSKIP("no font here whose digits differ in width and cut a text elsewhere");
    }

    void laysOutAShapeOnce()
    {
        const QFont font = QApplication::font();
        const QRect rect(3, 2, 240, 22);
        CellTextPainter cells;
        QImage image = Blank();
        QPainter painter(&image);
        Prepare(painter, font);
        // Counters ticking: the digits move, the shape stays.
        for (int i = 0; i < 50; ++i) {
            cells.Draw(&painter, rect, Qt::AlignLeft | Qt::AlignVCenter,
                QStringLiteral("%1.%2 MB").arg(10 + i).arg(i % 9 + 1));
            cells.Draw(&painter, rect, Qt::AlignLeft | Qt::AlignVCenter,
                QStringLiteral("TCP: %1.5 KB/s Connects: %2, UDP: 0 KB/s Connects: 9 [Send:1.5 MB,Recv:77 KB]")
                    .arg(20 + i)
                    .arg(i % 10));
        }
        QCOMPARE(cells.ShapesLaidOut(), 2);
        // Where every digit is as wide as the others, as in the usual
        // interface fonts, both shapes serve every text after the first.
        if (EvenDigits(QFontMetrics(painter.font())))
            QCOMPARE(cells.DrawnFromShapes(), 100);
        // Another width elides elsewhere, another font lays out anew.
        cells.Draw(&painter, rect.adjusted(0, 0, -100, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("1.5 MB"));
        QCOMPARE(cells.ShapesLaidOut(), 3);
        painter.setFont(Bold(12));
        cells.Draw(&painter, rect, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("12.5 MB"));
        QCOMPARE(cells.ShapesLaidOut(), 4);
    }
};

QTEST_MAIN(TestCellTextPainter)
#include "test_celltextpainter.moc"
