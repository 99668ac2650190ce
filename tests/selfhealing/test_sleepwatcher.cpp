// Resume from sleep over D-Bus, on a private bus daemon the test starts: the
// login manager's PrepareForSleep(false) is a resume, (true) is not, the
// same signal from anyone else is ignored, and without a bus nothing is
// watched and nothing fails.
#include "sleepwatcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The login manager's object path and interface; only PrepareForSleep sent on these is sent here.
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");

// The signal goes out from the given connection, so its sender is that connection's name. true
// means going to sleep, false means waking.
bool SendPrepareForSleep(QDBusConnection& from, bool sleeping)
{
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("PrepareForSleep"));
    signal << sleeping;
    return from.send(signal);
}

} // namespace

class TestSleepWatcher : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A private session bus on a socket in the temporary folder, so the test touches neither
        // the system bus nor the user's bus.
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        QVERIFY2(!daemon.isEmpty(), "dbus-daemon is missing (package dbus-daemon; scripts/setup.sh installs it)");
        QVERIFY(folder_.isValid());
        address_ = QStringLiteral("unix:path=") + folder_.filePath(QStringLiteral("bus"));
        bus_.start(daemon,
            { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                QStringLiteral("--address=") + address_ });
        QVERIFY(bus_.waitForStarted());
        // waitForStarted only means the process launched; the socket file appearing shows the
        // daemon is listening.
        QTRY_VERIFY(QFile::exists(folder_.filePath(QStringLiteral("bus"))));
    }

    void cleanupTestCase()
    {
        // The named connections are dropped before the daemon goes away.
        for (const QString& name : { QStringLiteral("login1"), QStringLiteral("watcher"), QStringLiteral("other") })
            QDBusConnection::disconnectFromBus(name);
        bus_.terminate();
        // Asked to stop first, and killed only if it hasn't ended after 5 s.
        if (!bus_.waitForFinished(5000)) {
            bus_.kill();
            bus_.waitForFinished(5000);
        }
    }

    void resumeIsTheLoginManagersFalseAndOnlyThat()
    {
        QDBusConnection login1 = QDBusConnection::connectToBus(address_, QStringLiteral("login1"));
        QVERIFY(login1.isConnected());
        // Owning org.freedesktop.login1 makes this connection the login manager. "other" owns no
        // such name, so its identical signal must be ignored.
        QVERIFY(login1.registerService(QStringLiteral("org.freedesktop.login1")));
        QDBusConnection other = QDBusConnection::connectToBus(address_, QStringLiteral("other"));
        QVERIFY(other.isConnected());

        // The watcher connects before anything is sent, so no signal can arrive before it listens.
        SleepWatcher watcher(QDBusConnection::connectToBus(address_, QStringLiteral("watcher")));
        QVERIFY(watcher.IsWatching());
        int resumes = 0;
        connect(&watcher, &SleepWatcher::resumed, this, [&] { ++resumes; });

        // Going to sleep is no resume; anyone but the login manager saying
        // "resumed" is not heard.
        QVERIFY(SendPrepareForSleep(login1, true));
        QVERIFY(SendPrepareForSleep(other, false));
        QVERIFY(SendPrepareForSleep(login1, false));
        QTRY_COMPARE(resumes, 1);
        // The extra wait lets any late delivery of the ignored signals show up as a second resume.
        QTest::qWait(200);
        QCOMPARE(resumes, 1);

        // A second sleep and wake cycle is heard again.
        QVERIFY(SendPrepareForSleep(login1, true));
        QVERIFY(SendPrepareForSleep(login1, false));
        QTRY_COMPARE(resumes, 2);
    }

    void withoutABusNothingIsWatched()
    {
        const QString missing = QStringLiteral("unix:path=") + folder_.filePath(QStringLiteral("no-such-bus"));
        // No socket exists at this path: the watcher is built on a failed connection and must
        // report that it is not watching, without failing.
        SleepWatcher watcher(QDBusConnection::connectToBus(missing, QStringLiteral("missing")));
        QVERIFY(!watcher.IsWatching());
        QDBusConnection::disconnectFromBus(QStringLiteral("missing"));
    }

private:
    // Holds the bus socket; removed with its folder when the test object ends.
    QTemporaryDir folder_;
    QString address_;
    QProcess bus_;
};

QTEST_GUILESS_MAIN(TestSleepWatcher)
#include "test_sleepwatcher.moc"
