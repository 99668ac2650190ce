// Guards for XML read from disk or the network. Our formats need no DTD, so
// a document that declares entities (or anything else in a DTD) is refused
// before any parser sees it, and nesting, attributes and size are bounded.
#pragma once

#include <QString>

namespace safexml {

constexpr int kMaxDepth = 64;
constexpr int kMaxAttributes = 256; // per element
constexpr int kMaxLength = 64 * 1024 * 1024; // characters (bytes for a file)

struct Limits {
    int maxDepth = kMaxDepth;
    int maxAttributes = kMaxAttributes;
    int maxLength = kMaxLength;
};

// Reasons a document is refused; Accepted for a document we may parse.
enum class Verdict { Accepted, NotWellFormed, HasDtd, TooDeep, TooManyAttributes, TooLarge };

// One linear scan of the characters, before any parser runs: refuses a DTD
// with any content (only a bare "<!DOCTYPE name>" passes), nesting deeper
// than maxDepth, an element with more than maxAttributes attributes (the Qt
// reader spends quadratic time on those and on attribute declarations) and
// text longer than maxLength. Accepted means the text is safe to hand to
// QXmlStreamReader; that reader still judges well-formedness. NotWellFormed
// comes only from markup the scan cannot get through (an unclosed comment,
// tag, CDATA section or processing instruction).
Verdict Check(const QString& text, const Limits& limits = Limits());

} // namespace safexml
