// Draws one line of plain text in a cell, elided at the right, exactly as
// QPainter::drawText draws the text QFontMetrics::elidedText leaves, at a
// fraction of the cost for cells whose texts change often but keep their
// shape: counters, where the digits move while units, separators and the
// number of digits stay.
//
// Laying out a text (shaping) is most of what drawText costs. Here a text
// is laid out once per shape, its digits read as zeros, and drawn from then
// on by putting its own digits' glyphs into the laid-out run. That holds
// only where every digit has the same width and no digit changes its
// neighbours' places; both are checked for the font and for each shape,
// and anything the shortcut could not draw exactly (another alignment, a
// right-to-left cell, glyphs from a fallback font, an underlined font, a
// text taller than its cell) is drawn by QPainter as before.
#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QRawFont>
#include <QSet>
#include <QString>
#include <QVector>

class QPainter;
class QRect;

class CellTextPainter {
public:
    // Draws `text` in `rect` with the painter's font and pen: what
    //   painter->drawText(rect, alignment | Qt::TextSingleLine,
    //       QFontMetrics(painter->font()).elidedText(text, elide, rect.width()))
    // draws. Alignments other than left and vertically centred, and elide
    // modes other than right or none, take that path as it is.
    void Draw(QPainter* painter, const QRect& rect, Qt::Alignment alignment, const QString& text,
        Qt::TextElideMode elide = Qt::ElideRight);

    // Shapes laid out so far, and texts drawn from a kept shape (for tests:
    // a shape is laid out once, and then used).
    int ShapesLaidOut() const { return shapesLaidOut_; }
    int DrawnFromShapes() const { return drawnFromShapes_; }

private:
    // A text's shape, elided for one width, laid out with the line's left
    // end at x 0 and its top at y 0.
    struct Shape {
        bool usable = false;
        QVector<quint32> glyphs; // one per character, digits as '0'
        QVector<QPointF> positions;
        QVector<int> digitSlots; // characters (= glyphs) that are digits
        qreal width = 0;
    };

    // The painter's font has its device's resolution, which comparing
    // fonts leaves out: a font is the same only at the same resolution.
    bool UseFont(const QFont& font, int dpi);
    const Shape& ShapeOf(const QString& skeleton, int width, Qt::TextElideMode elide);
    Shape LayOut(const QString& skeleton, int width, Qt::TextElideMode elide);
    bool SameLayout(const QString& drawn, const Shape& shape, quint32 digitGlyph, QChar digit) const;

    QFont font_;
    int dpi_ = 0; // none yet
    bool digitsEven_ = false; // every digit as wide as the others, anywhere
    QRawFont raw_;
    quint32 digitGlyphs_[10] {};
    qreal lineHeight_ = 0;
    QHash<QString, Shape> shapes_; // by skeleton and width
    QSet<QString> verifiedDrawn_; // drawn texts whose digits were all tried
    int shapesLaidOut_ = 0;
    int drawnFromShapes_ = 0;
    QString skeleton_; // reused between calls
};
