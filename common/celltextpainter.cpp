#include "celltextpainter.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

namespace {

// A view shows a few dozen cells; shapes beyond this are from texts long
// gone (a list that scrolled, counters that grew a digit).
constexpr int kMaxShapes = 1024;

bool IsDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// Texts of scripts written left to right, without the marks that can turn
// a run around and without control characters (tabs and line breaks are
// laid out by QPainter's own rules, and U+009C parts variants of a text
// that eliding picks from); anything else is drawn by QPainter.
bool LeftToRightOnly(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x0590 || c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0))
            return false;
    return true;
}

struct LaidOut {
    QGlyphRun run;
    qreal width = 0;
    qreal height = 0;
    bool single = false; // one run, one glyph per character
};

LaidOut LayOutLine(const QString& text, const QFont& font)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::ManualWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(0x7fffff);
    layout.endLayout();
    LaidOut result;
    result.width = line.naturalTextWidth();
    result.height = line.height();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.size() == 1) {
        result.run = runs.first();
        result.single = result.run.glyphIndexes().size() == text.size();
    }
    return result;
}

QString WithDigit(QString text, QChar digit)
{
    for (QChar& c : text)
        if (c == QLatin1Char('0'))
            c = digit;
    return text;
}

} // namespace

bool CellTextPainter::UseFont(const QFont& font, int dpi)
{
    if (dpi == dpi_ && font == font_)
        return raw_.isValid();
    font_ = font;
    dpi_ = dpi;
    shapes_.clear();
    verifiedDrawn_.clear();
    digitsEven_ = false;
    // Every ordered pair of digits side by side: each digit must be as wide
    // as the others whatever stands next to it.
    QString pairs;
    for (int a = 0; a < 10; ++a)
        for (int b = 0; b < 10; ++b) {
            pairs += QLatin1Char(char('0' + a));
            pairs += QLatin1Char(char('0' + b));
        }
    const LaidOut probe = LayOutLine(pairs, font);
    raw_ = probe.run.rawFont();
    lineHeight_ = probe.height;
    if (!probe.single)
        return raw_.isValid();
    const QVector<quint32> glyphs = probe.run.glyphIndexes();
    const QVector<QPointF> positions = probe.run.positions();
    const qreal advance = positions.at(1).x() - positions.at(0).x();
    digitsEven_ = advance > 0;
    for (int i = 1; i < positions.size() && digitsEven_; ++i)
        digitsEven_ = qFuzzyCompare(positions.at(i).x() - positions.at(i - 1).x(), advance)
            && qFuzzyCompare(positions.at(i).y(), positions.at(0).y());
    for (int i = 0; i < pairs.size(); ++i)
        digitGlyphs_[pairs.at(i).unicode() - '0'] = glyphs.at(i);
    for (int i = 0; i < pairs.size() && digitsEven_; ++i)
        digitsEven_ = glyphs.at(i) == digitGlyphs_[pairs.at(i).unicode() - '0'];
    return raw_.isValid();
}

bool CellTextPainter::SameLayout(const QString& drawn, const Shape& shape, quint32 digitGlyph, QChar digit) const
{
    const LaidOut other = LayOutLine(WithDigit(drawn, digit), font_);
    if (!other.single || other.run.rawFont() != raw_ || other.run.positions() != shape.positions
        || other.width != shape.width)
        return false;
    QVector<quint32> expected = shape.glyphs;
    for (const int slot : shape.digitSlots)
        expected[slot] = digitGlyph;
    return other.run.glyphIndexes() == expected;
}

CellTextPainter::Shape CellTextPainter::LayOut(const QString& skeleton, int width, Qt::TextElideMode elide)
{
    ++shapesLaidOut_;
    Shape shape;
    const QFontMetrics metrics(font_);
    const QString drawn = elide == Qt::ElideNone ? skeleton : metrics.elidedText(skeleton, elide, width);
    const LaidOut line = LayOutLine(drawn, font_);
    if (!line.single || line.run.rawFont() != raw_)
        return shape;
    shape.glyphs = line.run.glyphIndexes();
    shape.positions = line.run.positions();
    shape.width = line.width;
    for (int i = 0; i < drawn.size(); ++i)
        if (drawn.at(i) == QLatin1Char('0'))
            shape.digitSlots.append(i);
    if (!shape.digitSlots.isEmpty() && !digitsEven_)
        return shape;
    for (const int slot : qAsConst(shape.digitSlots))
        if (shape.glyphs.at(slot) != digitGlyphs_[0])
            return shape;
    // Every digit in every place gives the same places and width for the
    // other glyphs: checked once for each text that is drawn, however many
    // longer texts elide to it.
    const bool checkPlaces = !shape.digitSlots.isEmpty() && !verifiedDrawn_.contains(drawn);
    // And the same cut where the text is elided, even where all its digits
    // are cut off. A text drawn whole is as wide with any digits, so no
    // digit elides it.
    const bool checkCut = drawn != skeleton && skeleton.contains(QLatin1Char('0'));
    for (int d = 1; d < 10 && (checkPlaces || checkCut); ++d) {
        const QChar digit(ushort('0' + d));
        if (checkCut && metrics.elidedText(WithDigit(skeleton, digit), elide, width) != WithDigit(drawn, digit))
            return shape;
        if (checkPlaces && !SameLayout(drawn, shape, digitGlyphs_[d], digit))
            return shape;
    }
    if (checkPlaces) {
        if (verifiedDrawn_.size() >= kMaxShapes)
            verifiedDrawn_.clear();
        verifiedDrawn_.insert(drawn);
    }
    shape.usable = true;
    return shape;
}

const CellTextPainter::Shape& CellTextPainter::ShapeOf(const QString& key, int width, Qt::TextElideMode elide)
{
    auto found = shapes_.constFind(key);
    if (found != shapes_.constEnd())
        return *found;
    if (shapes_.size() >= kMaxShapes)
        shapes_.clear();
    return *shapes_.insert(key, LayOut(key.mid(2), width, elide));
}

void CellTextPainter::Draw(
    QPainter* painter, const QRect& rect, Qt::Alignment alignment, const QString& text, Qt::TextElideMode elide)
{
    const QFont& font = painter->font();
    const bool plainCase = (alignment & (Qt::AlignHorizontal_Mask & ~Qt::AlignAbsolute)) == Qt::AlignLeft
        && (alignment & Qt::AlignVertical_Mask) == Qt::AlignVCenter
        && (elide == Qt::ElideRight || elide == Qt::ElideNone) && painter->layoutDirection() != Qt::RightToLeft
        && !font.underline() && !font.overline() && !font.strikeOut() && rect.width() > 0 && rect.width() <= 0xffff
        && LeftToRightOnly(text);
    if (plainCase && UseFont(font, painter->device()->logicalDpiY()) && lineHeight_ <= rect.height()) {
        // The key: the width, the elide mode and the text with its digits
        // as zeros.
        skeleton_.resize(text.size() + 2);
        QChar* out = skeleton_.data();
        out[0] = QChar(ushort(rect.width()));
        out[1] = QChar(ushort(elide));
        for (int i = 0; i < text.size(); ++i)
            out[i + 2] = IsDigit(text.at(i)) ? QLatin1Char('0') : text.at(i);
        const Shape& shape = ShapeOf(skeleton_, rect.width(), elide);
        if (shape.usable && shape.width <= rect.width()) {
            QVector<quint32> glyphs = shape.glyphs;
            for (const int slot : shape.digitSlots)
                glyphs[slot] = digitGlyphs_[text.at(slot).unicode() - '0'];
            QGlyphRun run;
            run.setRawFont(raw_);
            run.setGlyphIndexes(glyphs);
            run.setPositions(shape.positions);
            painter->drawGlyphRun(QPointF(rect.left(), rect.top() + (rect.height() - lineHeight_) / 2), run);
            ++drawnFromShapes_;
            return;
        }
    }
    const QString shown = elide == Qt::ElideNone ? text : QFontMetrics(font).elidedText(text, elide, rect.width());
    painter->drawText(rect, int(alignment) | Qt::TextSingleLine, shown);
}
