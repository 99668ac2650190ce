// What the redirect service left in the shared data block before it died,
// as text: its exit-code names and messages, and the crash report.
#pragma once

#include "contract/sharedata.h"

#include <QString>

// The short name of `code` ("TCP BIND", "UDP Select", ..., "Unkown Error"),
// Latin-1, in one process-wide buffer: each call overwrites the last result.
const char* serviceErrorName(int code);

// The long text of `code` followed by " inernal error: " and its short name.
// A negative code stands for the code the service stored in the block; the
// bind ports of codes 1 and 11 also come from the block. Reads the block
// without creating it; without a block the code counts as 0 and ports as 0.
QString serviceErrorText(int code);
// The same against a given block (null: no block).
QString ServiceErrorText(int code, const contract::ShareData* block);

// The text of the crash report for the code stored in `block`, ending with
// the support address `email`.
QString ServiceCrashReport(const contract::ShareData* block, const QString& email);
