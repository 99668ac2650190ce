// Reads what was added to the runtime log after a point in a test.
//
//   RuntimeLogWatcher log;          // remembers where the log ends now
//   DoSomething();
//   QCOMPARE(log.newMessages(), QStringList{"DownloadHttpFile TimeOUT ."});
#pragma once

#include <QStringList>

class RuntimeLogWatcher {
public:
    RuntimeLogWatcher();

    // Forgets everything logged so far.
    void restart();
    // The lines added since, without their time stamp prefix.
    QStringList newMessages() const;

private:
    qint64 start_ = 0;
};
