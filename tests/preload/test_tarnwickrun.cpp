// tarnwick-run: the module from the catalog in front of the caller's
// preloads; programs that cannot take it (statically linked, Go, setuid,
// scripts run by such programs) named with the reason and given the proxy
// variables, which a Go program then follows to the proxy; a clear failure
// when the module is not installed or the program does not exist.
#include "modulefixture.h"
#include "programcheck.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using moduletest::BinFile;
using moduletest::ModuleWorld;
using moduletest::Run;
using svctest::LoopbackServer;

namespace {

const char kGoProgram[] = R"(package main

import (
	"fmt"
	"io"
	"net/http"
	"os"
)

func main() {
	response, err := http.Get(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	io.Copy(io.Discard, response.Body)
	fmt.Print(response.StatusCode)
}
)";

// Returns true only when the open, the full write and the permission change all succeed; the &&
// chain stops at the first failure, and Truncate keeps a longer earlier file from leaving stale
// bytes after the new text.
bool WriteFile(const QString& path, const QByteArray& text, QFile::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size()
        && file.setPermissions(permissions);
}

// Read, write and execute for the owner only, which is enough for the test process to run the
// scripts it writes itself.
const QFile::Permissions kExecutable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

} // namespace

class TarnwickRunTest : public QObject {
    Q_OBJECT

private slots:
    // Every later slot works inside world_, so a start failure ends the whole run here with the
    // fixture's own failure text.
    void initTestCase() { QVERIFY2(world_.Start(), qPrintable(world_.Failure())); }

    // The child shell prints the LD_PRELOAD it received, so each output is exactly what
    // tarnwick-run passed on: with none set it is just the module; with another library it is
    // "module:other"; with the module already present it comes back unchanged.
    void moduleGoesFirstAndOnce()
    {
        const QString module = BinFile(QStringLiteral("libtarnwick-redirect.so"));
        const QString other = moduletest::SpyLibrary();
        const QStringList echo { QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("printf %s \"$LD_PRELOAD\"") };
        QProcessEnvironment environment = world_.Environment();
        QCOMPARE(world_.RunUnderModule(echo, environment).out, module.toUtf8());
        environment.insert(QStringLiteral("LD_PRELOAD"), other);
        QCOMPARE(world_.RunUnderModule(echo, environment).out, (module + QLatin1Char(':') + other).toUtf8());
        // The module is already listed here, after a space separator and behind another library,
        // and the value comes through untouched, so "once" wins over "first": the module is
        // neither added again nor moved to the front.
        environment.insert(QStringLiteral("LD_PRELOAD"), other + QLatin1Char(' ') + module);
        QCOMPARE(world_.RunUnderModule(echo, environment).out, (other + QLatin1Char(' ') + module).toUtf8());
    }

    void staticProgramIsNamedAndGetsTheVariables()
    {
        // Exit code 0 shows the static helper still ran, without the module; the reason goes to
        // stderr and the helper's key=value lines on stdout are parsed by KeyValues.
        const Run run = world_.RunUnderModule({ BinFile(QStringLiteral("tw_helper_static")) });
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.err.contains("tw_helper_static is statically linked"), run.err.constData());
        // Both variables must carry the service's own port in the socks5h form, so host names are
        // resolved on the proxy side.
        const QString proxy = QStringLiteral("socks5h://127.0.0.1:%1").arg(world_.Service().Port());
        const auto seen = moduletest::KeyValues(run.out);
        QCOMPARE(seen.value("HTTPS_PROXY"), proxy);
        QCOMPARE(seen.value("HTTP_PROXY"), proxy);
    }

    // A Go program makes its own system calls; through the variables it
    // still reaches the service, which carries it like any SOCKS5 client.
    void goProgramFollowsTheVariables()
    {
        // PATH is searched first, then /usr/lib/go/bin for installs that keep go off PATH; the
        // test is skipped only when both searches fail.
        QString go = QStandardPaths::findExecutable(QStringLiteral("go"));
        if (go.isEmpty())
            go = QStandardPaths::findExecutable(QStringLiteral("go"), { QStringLiteral("/usr/lib/go/bin") });
        if (go.isEmpty())
            QSKIP("golang-go is not installed");
        QTemporaryDir dir;
        QVERIFY(WriteFile(dir.filePath(QStringLiteral("main.go")), kGoProgram, QFile::ReadOwner | QFile::WriteOwner));
        QProcessEnvironment build = QProcessEnvironment::systemEnvironment();
        // With modules off, go build accepts a lone main.go without a go.mod. Cache and GOPATH
        // inside the temporary directory keep the build out of the user's home and need no earlier
        // setup.
        build.insert(QStringLiteral("GO111MODULE"), QStringLiteral("off"));
        build.insert(QStringLiteral("GOCACHE"), dir.filePath(QStringLiteral("cache")));
        build.insert(QStringLiteral("GOPATH"), dir.filePath(QStringLiteral("gopath")));
        const QString program = dir.filePath(QStringLiteral("gofetch"));
        // The two-minute limit allows for a build that starts with an empty cache.
        const Run built = moduletest::RunProgram(
            { go, QStringLiteral("build"), QStringLiteral("-o"), program, dir.filePath(QStringLiteral("main.go")) },
            build, 120000);
        QVERIFY2(built.exitCode == 0, qPrintable(built.Describe()));
        QVERIFY(!twrun::CheckProgram(program.toStdString()).takesPreload);
        QVERIFY(twrun::CheckProgram(program.toStdString()).isGo);

        // Selecting "gofetch" by name makes the service count and carry its traffic as a selected
        // program.
        world_.Block().SetPrograms({ "gofetch" }, false);
        world_.Block().SetSwitches(true, false, true);
        LoopbackServer web(LoopbackServer::Mode::Http);
        // Go sends no loopback address through a proxy: a name the upstream
        // proxy's resolver stand-in knows as loopback.
        const QString name = QStringLiteral("gosite.tarnwick-test");
        // The server is asked for 2000 bytes, the figure the counter check at the end relies on.
        const Run run
            = world_.RunUnderModule({ program, QStringLiteral("http://%1:%2/bytes/2000").arg(name).arg(web.Port()) });
        // The Go program prints the bare status code with no newline, so stdout must equal "200"
        // exactly.
        QVERIFY2(run.exitCode == 0 && run.out == "200", qPrintable(run.Describe()));
        QVERIFY2(run.err.contains("gofetch is a Go program"), run.err.constData());
        // The proxy must have seen the name and the web server's port, which shows the request
        // went through it and not straight to loopback.
        QVERIFY2(world_.Proxy().SawConnectionTo(web.Port(), name), qPrintable(world_.Proxy().Log()));
        contract::TrafficCounters counters {};
        QVERIFY(world_.CountedFor("gofetch", counters));
        QVERIFY(counters.tcpBytesA >= 2000);
    }

    void programsThatCannotTakeIt()
    {
        QTemporaryDir dir;
        // A copy that runs with its owner's rights.
        const QString setuid = dir.filePath(QStringLiteral("setuid-program"));
        QVERIFY(QFile::copy(QStringLiteral("/bin/true"), setuid));
        // Mode 04755 is rwxr-xr-x plus the set-user-ID bit, which alone marks the copy as unable
        // to take the module.
        QCOMPARE(chmod(setuid.toLocal8Bit().constData(), 04755), 0);
        twrun::ProgramCheck check = twrun::CheckProgram(setuid.toStdString());
        QVERIFY(check.found && !check.takesPreload);
        QVERIFY2(check.why.find("setuid") != std::string::npos, check.why.c_str());

        // A script is judged by the program that runs it.
        const QString script = dir.filePath(QStringLiteral("script"));
        // The interpreter line names the static helper, so the script inherits that program's
        // "statically linked" verdict.
        QVERIFY(WriteFile(script, "#!" + BinFile(QStringLiteral("tw_helper_static")).toUtf8() + "\n", kExecutable));
        check = twrun::CheckProgram(script.toStdString());
        QVERIFY(!check.takesPreload);
        QVERIFY2(check.why.find("statically linked") != std::string::npos, check.why.c_str());
        const QString shellScript = dir.filePath(QStringLiteral("shell-script"));
        QVERIFY(WriteFile(shellScript, "#!/usr/bin/env sh\necho hi\n", kExecutable));
        // An interpreter line through /usr/bin/env to sh leads to ordinary dynamic programs, so
        // this script takes the module.
        QVERIFY(twrun::CheckProgram(shellScript.toStdString()).takesPreload);

        // Ordinary programs take it.
        QVERIFY(twrun::CheckProgram("/bin/sh").takesPreload);
        // A path that does not exist reports found as false and does not count as a program that
        // cannot take the module.
        QVERIFY(!twrun::CheckProgram(dir.filePath(QStringLiteral("missing")).toStdString()).found);
    }

    // FindProgram searches a colon-separated list in order and returns an empty string on failure:
    // the nonexistent first entry is skipped, "plain" is passed over because it is not executable,
    // and a name containing a slash comes back as given, even with an empty list.
    void programsAreFoundAsTheShellFindsThem()
    {
        QTemporaryDir dir;
        const QString tool = dir.filePath(QStringLiteral("tool"));
        QVERIFY(WriteFile(tool, "#!/bin/sh\n", kExecutable));
        QVERIFY(WriteFile(dir.filePath(QStringLiteral("plain")), "text", QFile::ReadOwner));
        const std::string path = "/nonexistent:" + dir.path().toStdString() + ":/bin";
        QCOMPARE(QString::fromStdString(twrun::FindProgram("tool", path)), tool);
        QCOMPARE(twrun::FindProgram("plain", path), std::string());
        QCOMPARE(twrun::FindProgram("sh", "/bin"), std::string("/bin/sh"));
        QCOMPARE(QString::fromStdString(twrun::FindProgram(tool.toStdString(), "")), tool);
        QCOMPARE(twrun::FindProgram("no-such-tool", path), std::string());
    }

    void failuresAreClear()
    {
        Run run = world_.RunUnderModule({ QStringLiteral("no-such-program-anywhere") });
        // A missing program gives 127, while usage errors and a missing module give 125, so a
        // caller can tell "not found" apart from tarnwick-run's own failures.
        QCOMPARE(run.exitCode, 127);
        QVERIFY2(run.err.contains("no-such-program-anywhere: program not found"), run.err.constData());

        run = world_.RunUnderModule({});
        QCOMPARE(run.exitCode, 125);
        QVERIFY(run.err.contains("Usage: tarnwick-run"));

        // Removed: no catalog line, so nothing to preload.
        const Run removed = moduletest::RunProgram({ QStringLiteral("sh"), BinFile(QStringLiteral("bat/format64.sh")) },
            QProcessEnvironment::systemEnvironment());
        QCOMPARE(removed.exitCode, 0);
        run = world_.RunUnderModule({ QStringLiteral("true") });
        QCOMPARE(run.exitCode, 125);
        QVERIFY2(run.err.contains("the redirect module is not installed"), run.err.constData());
        const Run installed
            = moduletest::RunProgram({ QStringLiteral("sh"), BinFile(QStringLiteral("bat/install64.sh")) },
                QProcessEnvironment::systemEnvironment());
        QCOMPARE(installed.exitCode, 0);
        // Reinstalling at the end restores the module, so a later run of this suite finds the
        // catalog as it started.
        QCOMPARE(world_.RunUnderModule({ QStringLiteral("true") }).exitCode, 0);
    }

private:
    // A single fixture serves every slot and is started once; settings a slot changes, such as the
    // selected programs, stay in place for the slots that run after it.
    ModuleWorld world_;
};

QTEST_GUILESS_MAIN(TarnwickRunTest)
#include "test_tarnwickrun.moc"
