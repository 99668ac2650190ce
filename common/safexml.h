// Guards for XML read from disk or the network. Our formats need no DTD, so
// a document that declares entities is refused before any parser expands
// them, and nesting and size are bounded.
#pragma once

#include <QString>

namespace safexml {

constexpr int kMaxDepth = 64;
constexpr int kMaxLength = 64 * 1024 * 1024;  // characters

// Reasons a document is refused; Accepted for a document we may parse.
enum class Verdict { Accepted, NotWellFormed, HasDtd, TooDeep, TooLarge };

// Scans the document once with a streaming reader (no entity expansion).
Verdict Check(const QString& text);

}  // namespace safexml
