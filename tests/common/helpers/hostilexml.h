// Hostile XML documents shaped like our lists (root "Array", entries
// "Element"), for the guard's tests and the XML bench.
#pragma once

#include <QString>

namespace hostilexml {

inline QString Repeat(const QString& piece, int times)
{
    QString out;
    out.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Nine levels of ten references each: 10^9 "lol"s once expanded.
inline QString BillionLaughs()
{
    QString dtd = QStringLiteral("<!DOCTYPE Array [<!ENTITY lol0 \"lol\">");
    for (int level = 1; level <= 9; ++level)
        dtd += QStringLiteral("<!ENTITY lol%1 \"%2\">")
                   .arg(level)
                   .arg(Repeat(QStringLiteral("&lol%1;").arg(level - 1), 10));
    return QStringLiteral("<?xml version=\"1.0\"?>") + dtd
        + QStringLiteral("]><Array><Element><a>&lol9;</a></Element></Array>");
}

// One 50,000-character entity referenced 50,000 times.
inline QString QuadraticBlowup()
{
    return QStringLiteral("<!DOCTYPE Array [<!ENTITY a \"") + QString(50000, QLatin1Char('a'))
        + QStringLiteral("\">]><Array><Element><a>") + Repeat(QStringLiteral("&a;"), 50000)
        + QStringLiteral("</a></Element></Array>");
}

inline QString ExternalEntity()
{
    return QStringLiteral("<!DOCTYPE Array [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>"
                          "<Array><Element><a>&xxe;</a></Element></Array>");
}

// Elements nested `depth` deep in all, Array and Element included.
inline QString Nested(int depth)
{
    return QStringLiteral("<Array><Element><a>") + Repeat(QStringLiteral("<n>"), depth - 3) + QStringLiteral("x")
        + Repeat(QStringLiteral("</n>"), depth - 3) + QStringLiteral("</a></Element></Array>");
}

// An entry element carrying `count` attributes.
inline QString WithAttributes(int count)
{
    QString attributes;
    for (int i = 0; i < count; ++i)
        attributes += QStringLiteral(" a%1=\"1\"").arg(i);
    return QStringLiteral("<Array><Element") + attributes + QStringLiteral("><a>1</a></Element></Array>");
}

// `count` attribute declarations for one element.
inline QString AttributeDeclarations(int count)
{
    QString declarations;
    for (int i = 0; i < count; ++i)
        declarations += QStringLiteral(" a%1 CDATA 'x'").arg(i);
    return QStringLiteral("<!DOCTYPE Array [<!ATTLIST Element") + declarations
        + QStringLiteral(">]><Array><Element><a>1</a></Element></Array>");
}

} // namespace hostilexml
