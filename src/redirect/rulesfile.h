// The rules file: the ordered list of program names whose traffic the
// service redirects, one name a line, "#" starting a comment.
#pragma once

#include <QString>
#include <QStringList>

// The default list laid in the program folder's data/config/.
QString DefaultRulesPath();

// The names of a rules file's text, in file order: every line trimmed,
// lines of fewer than two characters and comments skipped. A `maxLength`
// above 0 also skips names of that many characters or more.
QStringList ParseRuleNames(const QString& text, int maxLength = 0);

// The file text for `names`: each name preceded by CR LF, nothing after the
// last one; an empty list gives an empty text.
QString FormatRuleNames(const QStringList& names);
