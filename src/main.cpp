// Tarnwick's entry point: the start-up sequence.
#include "commandline.h"
#include "globalconfig.h"
#include "platformhelpers.h"
#include "mainwindow.h"
#include "modulecopy.h"
#include "programfolder.h"
#include "sharedobjects.h"
#include "singleinstance.h"
#include "splashwnd.h"
#include "startupsteps.h"
#include "terminationsignals.h"

#include "contract/names.h"

#include <QApplication>
#include <QIcon>

namespace {

void ProcessPendingEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace

int main(int argc, char* argv[])
{
    // Help and the version need no display and touch nothing.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))
        || arguments.contains(QStringLiteral("--version")) || arguments.contains(QStringLiteral("-v")))
        return HandleCommandLine(arguments, GetAppVersion()).exitCode;

    // The client draws every window with the raster engine and holds no
    // OpenGL view: its windows need not be able to take one, so the first
    // window shown does not load the OpenGL libraries (a large share of the
    // start-up on X).
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication app(argc, argv);
    // What Qt did not take for itself is ours, and there is nothing else:
    // an error, before the profile or a running instance is touched.
    const CommandLineVerdict verdict = HandleCommandLine(QCoreApplication::arguments(), GetAppVersion());
    if (verdict.exit)
        return verdict.exitCode;
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    QApplication::setWindowIcon(QIcon(ProgramFile(QStringLiteral("data/images/icon.png"))));

    if (HandOffToRunningInstance())
        return -1;

    CNamedMutex instanceMutex(QString::fromLatin1(contract::kInstanceMutexName));
    instanceMutex.Create();

    SetConfigDefaults();
    ReadDebugSwitch();
    ApplyBranding();
    PrepareRulesFile();
    RefreshSessionModuleCopy(ProgramFolder());
    LoadUserSettings();
    ApplyCommonStyleSheet(app);

    auto* splash = new CSplashWnd(nullptr);
    splash->show();
    ProcessPendingEvents();

    auto* window = new MainWindow(nullptr);
    if (!window->HasShareData()) {
        // The window has told the user; there is nothing to run without it.
        delete window;
        delete splash;
        instanceMutex.Close();
        return 1;
    }
    // Log-out, Ctrl-C or a closed terminal end the session as Quit does,
    // without its question.
    bool terminated = false;
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, window, [window, &terminated] {
        terminated = true;
        window->ShutDown();
        window->hide();
        QCoreApplication::quit();
    });
    window->show();
    ProcessPendingEvents();

    // Each step may pump events, and so learn of a signal: nothing is
    // started or restored after the session has ended.
    if (!terminated)
        window->StartServer();
    ProcessPendingEvents();
    if (!terminated)
        window->LoadServerList();
    if (!terminated)
        window->RestoreLastConnect();
    ProcessPendingEvents();

    splash->finish(window);
    ProcessPendingEvents();

    if (!terminated)
        app.exec();

    delete window;
    delete splash;
    instanceMutex.Close();
    return 0;
}
