// The outcome of a save or a write: it worked, or why it did not. A caller
// cannot drop it unread; a failure the caller only logs says so in code.
#pragma once

#include <QString>

class [[nodiscard]] WriteResult {
public:
    static WriteResult Done() { return WriteResult(QString()); }
    // `why` is shown to the user or logged; it must not be empty.
    static WriteResult Failed(const QString& why)
    {
        return WriteResult(why.isEmpty() ? QStringLiteral("unknown failure") : why);
    }

    bool Ok() const { return error_.isEmpty(); }
    explicit operator bool() const { return Ok(); }
    // Empty when it worked.
    const QString& Error() const { return error_; }

private:
    explicit WriteResult(const QString& error)
        : error_(error)
    {
    }

    QString error_;
};
