// The service stand-in (helper_servicestandin.cpp) as the tests drive it:
// where it records its launches, how to make it crash or stop, and a
// clean-up that leaves no stand-in running when a test ends.
#pragma once

#include "globalconfig.h"
#include "localservice.h"

#include "contract/names.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/types.h>

class StandInFixture {
public:
    StandInFixture() { qputenv("TW_STANDIN_DIR", records_.path().toUtf8()); }
    ~StandInFixture() { StopAll(); }

    bool IsValid() const { return records_.isValid() && QFileInfo(Program()).isExecutable(); }

    // The client set up to start the stand-in as its service: configuration
    // defaults, the data folder `dataDir` (made), the support address the
    // crash report names. False when the stand-in or the folder is missing,
    // or a service runs already.
    bool ConfigureClient(const QString& dataDir) const
    {
        if (!IsValid() || ServiceRunning())
            return false;
        QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
        SetConfigDefaults();
        g_config.dataDir = dataDir;
        g_config.email = QStringLiteral("help@example.org");
        SetServiceExecutablePath(Program());
        return QDir().mkpath(dataDir);
    }

    static QString Program() { return QCoreApplication::applicationDirPath() + QStringLiteral("/tw_service_standin"); }

    // The launches so far, each as the list of arguments it was given.
    QList<QStringList> Launches() const
    {
        QList<QStringList> launches;
        const QDir dir(records_.path());
        for (const QFileInfo& info :
            dir.entryInfoList({ QStringLiteral("launch-*.txt") }, QDir::Files, QDir::Time | QDir::Reversed)) {
            QFile file(info.filePath());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            const int count = lines.value(0).toInt();
            launches << lines.mid(1, count);
        }
        return launches;
    }
    int LaunchCount() const { return Launches().size(); }

    static bool ServiceRunning() { return platform::NamedMutex::Exists(contract::kServiceMutexName); }

    // Later launches write this report into the data block and exit at once.
    void CrashWith(int code, int tcpPort, int udpPort)
    {
        WriteFile(QStringLiteral("crash"), QStringLiteral("%1 %2 %3").arg(code).arg(tcpPort).arg(udpPort).toUtf8());
    }
    void StopCrashing() { QFile::remove(records_.filePath(QStringLiteral("crash"))); }

    // Ends every running stand-in and waits until its mutex is gone; later
    // launches run again until the next stop.
    bool StopAll()
    {
        WriteFile(QStringLiteral("stop"), QByteArray());
        bool gone = WaitForNoService(5000);
        if (!gone)
            KillLeftovers();
        gone = WaitForNoService(5000);
        QFile::remove(records_.filePath(QStringLiteral("stop")));
        return gone;
    }

    // Ends the stand-ins started so far, not the ones started later.
    void EndRunning()
    {
        for (const QString& pid : RecordedPids())
            WriteFile(QStringLiteral("stop-") + pid, QByteArray());
    }

    // Forgets the recorded launches (the stand-ins must have ended).
    void ClearRecords()
    {
        const QDir dir(records_.path());
        for (const QString& name : dir.entryList({ QStringLiteral("launch-*") }, QDir::Files))
            QFile::remove(dir.filePath(name));
    }

    static bool WaitForNoService(int timeoutMs)
    {
        for (int waited = 0; ServiceRunning(); waited += 10) {
            if (waited >= timeoutMs)
                return false;
            QTest::qWait(10);
        }
        return true;
    }

private:
    void WriteFile(const QString& name, const QByteArray& content)
    {
        QFile file(records_.filePath(name));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(content);
    }

    // Last resort for a stand-in that ignores the stop file: ends it by its
    // recorded process id, once it is sure the id still names a stand-in.
    void KillLeftovers()
    {
        const QDir dir(records_.path());
        for (const QString& name : dir.entryList({ QStringLiteral("launch-*.txt") }, QDir::Files)) {
            const QString pid = name.mid(7, name.size() - 11);
            const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
            if (!pid.isEmpty() && exe == Program())
                ::kill(static_cast<pid_t>(pid.toInt()), SIGKILL);
        }
    }

    QStringList RecordedPids() const
    {
        QStringList pids;
        const QDir dir(records_.path());
        for (const QString& name : dir.entryList({ QStringLiteral("launch-*.txt") }, QDir::Files))
            pids << name.mid(7, name.size() - 11);
        return pids;
    }

    QTemporaryDir records_;
};
