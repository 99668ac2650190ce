// The rules list the redirect service reads: fetched once per run from the
// primary rules host, else from the fallback, into <dataDir>/rules.xml.
#pragma once

#include "writeresult.h"

#include <QString>
#include <QStringList>

class QWidget;

// The two base addresses (primary, fallback) from TARNWICK_RULES_HOSTS, or
// the build-time default when the variable is unset or blank. Addresses are
// separated by blanks; a single address means no fallback, and words beyond
// the second are ignored.
QStringList RulesHosts();
// "/user/rules.php" on each host, in the order they are tried.
QStringList RulesListUrls();

// Fetches the list from the first of `urls` that yields a non-empty body,
// with a progress dialog the user can cancel (cancelling tries no further
// address), and replaces `rulesFile` with it atomically, as UTF-8. When no
// address yields the list, the failure box is shown over `boxParent` and an
// existing file is left as it was. Fails, saying why, unless the file was
// replaced; the runtime log already has a failed download or write.
WriteResult DownloadRulesList(const QStringList& urls, const QString& rulesFile, QWidget* boxParent);
