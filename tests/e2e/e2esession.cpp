/*
 * Runs the end-to-end tests' programs inside a throwaway profile. The constructor points HOME and
 * the XDG folders at a fresh temporary folder, kills stale services and waits for the service port
 * to be free; the destructor stops everything and restores the variables. StartLab launches the
 * lab program and reads back the variables it writes, and ChildEnvironment passes them to the
 * client, to curl and to any second client. While they run, the test reads the client's shared
 * memory blocks, the profile's settings and log files, and the X display's pixels. Stop ends the
 * client first, then every service of this profile, then the lab.
 */
#include "e2esession.h"

#include "lab.h"

#include "contract/names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QXmlStreamReader>

#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>

namespace {

// Limits in milliseconds for starting and stopping programs and for the service port to come free;
// kCurlSeconds is in seconds, as curl's --max-time takes it.
constexpr int kStartMs = 20000;
constexpr int kStopMs = 5000;
constexpr int kCurlSeconds = 20;
constexpr int kPortWaitMs = 30000;
// Every session's profile folder starts with this under the temporary folder, which lets
// KillOrphanedServices recognise the services of any session.
constexpr char kProfilePrefix[] = "/tarnwick-e2e-profile-";

// Set in this order by the constructor to folders of the profile, and put back by the destructor.
const char* const kProfileVariables[] = { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR" };

// Listening succeeds only when no other socket holds the port; the probe closes it again when it
// goes out of scope.
bool PortFree(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}

// /proc/<pid>/cmdline separates arguments with zero bytes and ends with one, so the list ends with
// an empty string; a process that has gone or can't be read gives an empty list.
QStringList CommandLineOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList arguments;
    for (const QByteArray& argument : file.readAll().split('\0'))
        arguments.append(QString::fromLocal8Bit(argument));
    return arguments;
}

// Processes of our service program (the exact path) whose rules file
// satisfies `wanted`.
QList<qint64> ServicesWhere(const std::function<bool(const QString&)>& wanted)
{
    const QString program = E2eSession::BinDir() + QStringLiteral("/tarnwicksvr");
    const QString rulesArgument = QStringLiteral("rulefile=");
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        // Only numeric /proc entries are processes.
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        const QStringList arguments = CommandLineOf(pid);
        // The first argument must equal the exact program path under BinDir, so a service from
        // another build folder is left alone.
        if (arguments.isEmpty() || arguments.first() != program)
            continue;
        for (const QString& argument : arguments) {
            // The rest of the rulefile= argument is the rules file's path, handed to the
            // predicate; one match is enough for a process.
            if (argument.startsWith(rulesArgument) && wanted(argument.mid(rulesArgument.size()))) {
                pids.append(pid);
                break;
            }
        }
    }
    return pids;
}

// Sends SIGKILL to each pid, then polls a fresh list from remaining until it is empty or kStopMs
// has passed; a timeout is not reported.
void KillAndWait(const QList<qint64>& pids, const std::function<QList<qint64>()>& remaining)
{
    for (qint64 pid : pids)
        ::kill(pid_t(pid), SIGKILL);
    E2eSession::WaitFor([&] { return remaining().isEmpty(); }, kStopMs);
}

// Ends with the test: a test process that dies leaves no lab or client.
class ChildProcess : public QProcess {
protected:
    // Runs in the child before the program starts and asks the kernel to send it SIGKILL when its
    // parent dies.
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }
};

// Dark enough to be text or a line, not the list's light background.
bool IsInk(QRgb pixel)
{
    // qGray weights the three channels; black text gives 0, a white background 255, and anything
    // under 110 counts.
    return qGray(pixel) < 110;
}

// Buttons are drawn in colour (teal to connect, red to disconnect).
bool IsColoured(QRgb pixel)
{
    // Grey pixels have equal channels and so a spread of 0; a teal such as (0, 128, 128) spreads
    // 128 and counts.
    const int high = qMax(qRed(pixel), qMax(qGreen(pixel), qBlue(pixel)));
    const int low = qMin(qRed(pixel), qMin(qGreen(pixel), qBlue(pixel)));
    return high - low > 60;
}

// The signal bars are green; backgrounds and texts are grey or light blue.
bool IsBarColour(QRgb pixel)
{
    // For example (40, 200, 60) counts, as green beats red by 160 and blue by 140; a light blue
    // (170, 200, 230) fails because blue is higher.
    return qGreen(pixel) > qRed(pixel) + 50 && qGreen(pixel) > qBlue(pixel) + 10;
}

} // namespace

// The template's XXXXXX becomes a unique suffix. Every early return leaves problem_ set and the
// environment variables untouched.
E2eSession::E2eSession()
    : profile_(QDir::tempPath() + QLatin1String(kProfilePrefix) + QStringLiteral("XXXXXX"))
{
    outerHome_ = qEnvironmentVariable("HOME");
    if (!profile_.isValid()) {
        problem_ = QStringLiteral("no temporary folder");
        return;
    }
    if (qEnvironmentVariable("DISPLAY").isEmpty() || !display_.isValid()) {
        problem_ = QStringLiteral("no X display (the end-to-end tests run under xvfb-run)");
        return;
    }
    // Orphans go first, as a leftover service may be what holds the service port.
    KillOrphanedServices();
    // Another session on this machine may be ending.
    if (!WaitFor([] { return PortFree(contract::kServicePort); }, kPortWaitMs)) {
        problem_ = QStringLiteral("127.0.0.1:%1 is taken by another program; the service needs it: %2")
                       .arg(contract::kServicePort)
                       .arg(ServicePortHolder());
        return;
    }
    const QString root = profile_.path();
    // data/Tarnwick/data lies under what becomes XDG_DATA_HOME; the settings and rules files of
    // the session are written below it.
    for (const char* folder : { "/data/Tarnwick/data", "/config", "/run" })
        QDir().mkpath(root + QLatin1String(folder));
    // Owner-only access, as an XDG runtime folder requires.
    QFile::setPermissions(
        root + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Same order as kProfileVariables: HOME is the profile root, the other three its data, config
    // and run folders.
    const QString values[]
        = { root, root + QStringLiteral("/data"), root + QStringLiteral("/config"), root + QStringLiteral("/run") };
    for (int i = 0; i < 4; ++i) {
        const char* name = kProfileVariables[i];
        // The old value is saved before it is replaced so the destructor can put it back.
        savedEnvironment_.append({ name, qgetenv(name) });
        qputenv(name, values[i].toLocal8Bit());
    }
}

E2eSession::~E2eSession()
{
    // Stop runs first, while the profile variables still point at this session.
    Stop();
    for (const auto& saved : qAsConst(savedEnvironment_))
        qputenv(saved.first.constData(), saved.second);
}

QString E2eSession::BinDir()
{
    return qEnvironmentVariable("TARNWICK_BIN_DIR");
}

// Polls every 100 ms; qWait keeps the event loop running between polls, so sockets and timers go
// on working. A condition already true returns at once; with 20000 ms it is tried about 200 times
// before giving false.
bool E2eSession::WaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(100);
    }
    return true;
}

bool E2eSession::WriteSettings(const QMap<QString, QString>& more)
{
    QMap<QString, QString> values = more;
    // The settings file always carries redirectallapp, 1 unless the caller gives its own value.
    if (!values.contains(QStringLiteral("redirectallapp")))
        values.insert(QStringLiteral("redirectallapp"), QStringLiteral("1"));
    QString text = QStringLiteral("<Vars>\n");
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        text += QStringLiteral(" <%1>%2</%1>\n").arg(it.key(), it.value().toHtmlEscaped());
    text += QStringLiteral("</Vars>\n");
    QFile file(profile_.path() + QStringLiteral("/data/Tarnwick/data/appconfig.xml"));
    // True only when the file opened and every byte of the UTF-8 text was written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) == text.toUtf8().size();
}

bool E2eSession::WriteProgramList(const QStringList& names)
{
    const QString folder = profile_.path() + QStringLiteral("/data/Tarnwick/data/config");
    QDir().mkpath(folder);
    QByteArray text;
    for (const QString& name : names)
        text += "\r\n" + name.toUtf8();
    QFile file(folder + QStringLiteral("/rules.txt"));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

QString E2eSession::SettingsText() const
{
    QFile file(profile_.path() + QStringLiteral("/data/Tarnwick/data/appconfig.xml"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString E2eSession::DataFile(const QString& relative) const
{
    return profile_.path() + QStringLiteral("/data/Tarnwick/data/") + relative;
}

QString E2eSession::Setting(const QString& key) const
{
    QXmlStreamReader reader(SettingsText());
    while (reader.readNextStartElement()) {
        // The Vars root is entered instead of skipped, so its children come next; any other
        // element not named key is skipped whole, with its children.
        if (reader.name() == QLatin1String("Vars"))
            continue;
        if (reader.name() == key)
            return reader.readElementText();
        reader.skipCurrentElement();
    }
    // A missing key and an empty value both give an empty string.
    return QString();
}

QProcessEnvironment E2eSession::ChildEnvironment() const
{
    // Read now, this already holds HOME and the XDG variables the constructor set.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment(); // the profile included
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("TARNWICK_SERVICE_PROGRAM"), BinDir() + QStringLiteral("/tarnwicksvr"));
    for (const char* name : { "TARNWICK_LIST_HOSTS", "TARNWICK_RULES_HOSTS", "TARNWICK_UPDATE_URL" }) {
        const QString key = QLatin1String(name);
        // The lab's variables are passed on only after StartLab has read them.
        if (labVariables_.contains(key))
            environment.insert(key, labVariables_.value(key));
    }
    for (const char* proxy : { "http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY" })
        environment.remove(QLatin1String(proxy));
    return environment;
}

bool E2eSession::StartLab(const QStringList& arguments)
{
    const QString envFile = profile_.path() + QStringLiteral("/lab.env");
    lab_ = std::make_unique<ChildProcess>();
    lab_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    lab_->setStandardOutputFile(QProcess::nullDevice());
    // The lab gets --base-port 0 and writes its variables to the env file in the profile, which is
    // how the session learns them.
    lab_->start(BinDir() + QStringLiteral("/tarnwick-lab"),
        QStringList { QStringLiteral("--base-port"), QStringLiteral("0"), QStringLiteral("--env-file"), envFile,
            QStringLiteral("--quiet") }
            + arguments);
    if (!lab_->waitForStarted(kStartMs))
        return false;
    // The env file may exist before it is complete, so each poll rereads it from scratch and
    // clears the old values; start counts only once both required variables are present, while
    // TARNWICK_RULES_HOSTS is optional.
    return WaitFor(
        [&] {
            QFile file(envFile);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            labVariables_.clear();
            for (const auto& variable : ParseEnvFileText(QString::fromUtf8(file.readAll())))
                labVariables_.insert(variable.first, variable.second);
            return labVariables_.contains(QStringLiteral("TARNWICK_LIST_HOSTS"))
                && labVariables_.contains(QStringLiteral("TARNWICK_UPDATE_URL"));
        },
        kStartMs);
}

bool E2eSession::LabCommand(const QString& line)
{
    if (!lab_ || lab_->state() != QProcess::Running)
        return false;
    // Commands reach the lab one line each on its standard input.
    const QByteArray bytes = line.toUtf8() + '\n';
    return lab_->write(bytes) == bytes.size() && lab_->waitForBytesWritten(kStartMs);
}

QString E2eSession::RuntimeLog() const
{
    QFile file(profile_.path() + QStringLiteral("/data/Tarnwick/logs/runtimelogs.txt"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

void E2eSession::StartClientProcess(QProcess& process, const QString& workingDirectory, const QStringList& arguments,
    QProcess::ProcessChannelMode channels)
{
    process.setProcessEnvironment(ChildEnvironment());
    // An empty working folder means BinDir.
    process.setWorkingDirectory(workingDirectory.isEmpty() ? BinDir() : workingDirectory);
    process.setProcessChannelMode(channels);
    process.start(BinDir() + QStringLiteral("/tarnwick"), arguments);
}

bool E2eSession::StartClient(const QString& workingDirectory)
{
    client_ = std::make_unique<ChildProcess>();
    StartClientProcess(*client_, workingDirectory);
    if (!client_->waitForStarted(kStartMs))
        return false;
    return WaitFor(
        [&] {
            const contract::ShareData* block = Data();
            // hwndMain is written by the client in another process, so it is read atomically with
            // acquire order; start counts once it is set and the main window is wider than 300
            // pixels.
            return block && __atomic_load_n(&block->hwndMain, __ATOMIC_ACQUIRE) != 0
                && MainWindow().geometry.width() > 300;
        },
        kStartMs);
}

TopLevelWindow E2eSession::MainWindow()
{
    if (!client_)
        return TopLevelWindow();
    return display_.FindWindow(client_->processId(), QStringLiteral("Tarnwick "));
}

// Returns the exit code, or -1 when the client did not start, ran past timeoutMs (and was then
// killed) or crashed.
int E2eSession::RunSecondClient(int timeoutMs, const QStringList& arguments, QByteArray* output)
{
    ChildProcess second;
    StartClientProcess(
        second, QString(), arguments, output ? QProcess::ForwardedErrorChannel : QProcess::ForwardedChannels);
    if (!second.waitForStarted(kStartMs))
        return -1;
    if (!second.waitForFinished(timeoutMs)) {
        EndProcess(second, SIGKILL);
        return -1;
    }
    if (output)
        *output = second.readAllStandardOutput();
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
}

contract::ShareData* E2eSession::Data()
{
    // Open is retried on each call until it succeeds, so the block is found even when the client
    // creates it after the first call.
    if (!data_.IsOpen())
        data_.Open(contract::kDataBlockName, contract::kShareDataSize, false);
    return static_cast<contract::ShareData*>(data_.Data());
}

const contract::StatBlock* E2eSession::Stats()
{
    if (!stats_.IsOpen())
        stats_.Open(contract::kStatBlockName, contract::kStatBlockSize, false);
    return static_cast<const contract::StatBlock*>(stats_.Data());
}

const contract::ProgramStat* E2eSession::ProgramStats(const QString& name)
{
    const contract::StatBlock* block = Stats();
    if (!block)
        return nullptr;
    // Only the usable count of entries is searched, and the first name match wins; each name is
    // compared as Latin-1 of its stored length.
    const std::size_t count = contract::UsableProgramCount(*block);
    for (std::size_t i = 0; i < count; ++i) {
        const contract::ProgramStat& program = block->programs[i];
        if (QLatin1String(program.name, int(contract::ProgramNameLength(program))) == name)
            return &program;
    }
    return nullptr;
}

QStringList E2eSession::RuleNames()
{
    const contract::ShareData* block = Data();
    QStringList names;
    if (!block)
        return names;
    // A ruleCount below zero or beyond kMaxRules is clamped, so the loop never reads past the
    // rules array.
    const int count = qBound(0, int(block->ruleCount), int(contract::kMaxRules));
    for (int i = 0; i < count; ++i) {
        const contract::RuleSlot& slot = block->rules[i];
        int length = 0;
        // Each name is UTF-16 up to its first zero unit, or all kRuleNameUnits units if it has
        // none.
        while (length < int(contract::kRuleNameUnits) && slot.name[length] != 0)
            ++length;
        names.append(QString::fromUtf16(reinterpret_cast<const char16_t*>(slot.name), length));
    }
    return names;
}

QString E2eSession::ProxyHost()
{
    const contract::ShareData* block = Data();
    // The length is capped at kProxyFieldMaxText so a field without a zero is never read past.
    return block ? QString::fromLatin1(block->proxyHost, int(qstrnlen(block->proxyHost, contract::kProxyFieldMaxText)))
                 : QString();
}

int E2eSession::ProxyPort()
{
    const contract::ShareData* block = Data();
    // -1 tells a missing block apart from a port of 0.
    return block ? block->proxyPort : -1;
}

bool E2eSession::Connected()
{
    const contract::ShareData* block = Data();
    return block && contract::LoadConnected(*block);
}

QList<qint64> E2eSession::ServicePids() const
{
    // Its rules file lies in this profile.
    const QString rulesPrefix = profile_.path() + QLatin1Char('/');
    // A service belongs to this session when its rules file lies inside this profile.
    return ServicesWhere([&](const QString& rulesFile) { return rulesFile.startsWith(rulesPrefix); });
}

bool E2eSession::ServiceRunning() const
{
    // Checks the service's named mutex, which says nothing about whether the port answers.
    return platform::NamedMutex::Exists(contract::kServiceMutexName);
}

bool E2eSession::ServicePortAnswers() const
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, contract::kServicePort);
    return socket.waitForConnected(1000);
}

QString E2eSession::ServicePortHolder()
{
    QProcess ss;
    // ss lists the TCP listeners on the service port with their processes, without a heading line.
    ss.start(
        QStringLiteral("ss"), { QStringLiteral("-Hltnp"), QStringLiteral("sport = :%1").arg(contract::kServicePort) });
    if (!ss.waitForFinished(kStopMs))
        return QStringLiteral("(ss did not answer)");
    const QString listeners = QString::fromLocal8Bit(ss.readAllStandardOutput()).simplified();
    return listeners.isEmpty() ? QStringLiteral("nobody") : listeners;
}

CurlResult E2eSession::Fetch(const QString& url)
{
    CurlResult result;
    QProcess curl;
    curl.setProcessEnvironment(ChildEnvironment());
    // --socks5-hostname sends the host name to the service instead of resolving it here; -w prints
    // status, body, header and request sizes, such as "200 1256 312 78".
    curl.start(QStringLiteral("curl"),
        { QStringLiteral("-sS"), QStringLiteral("--max-time"), QString::number(kCurlSeconds),
            QStringLiteral("--socks5-hostname"), QStringLiteral("127.0.0.1:%1").arg(contract::kServicePort),
            QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
            QStringLiteral("%{http_code} %{size_download} %{size_header} %{size_request}"), url });
    // The wait is 25 s, five more than curl's own limit, so curl normally gives up first and says
    // why.
    if (!curl.waitForFinished((kCurlSeconds + 5) * 1000)) {
        EndProcess(curl, SIGKILL);
        result.error = QStringLiteral("curl did not end");
        return result;
    }
    const QStringList figures = QString::fromLatin1(curl.readAllStandardOutput()).split(QLatin1Char(' '));
    result.error = QString::fromLocal8Bit(curl.readAllStandardError()).trimmed();
    // Anything but exit 0, four figures and status 200 is a failure, with curl's error text kept
    // in the message.
    if (curl.exitCode() != 0 || figures.size() != 4 || figures.at(0) != QLatin1String("200")) {
        result.error = QStringLiteral("curl exit %1, output %2: %3")
                           .arg(curl.exitCode())
                           .arg(figures.join(QLatin1Char(' ')), result.error);
        return result;
    }
    result.ok = true;
    result.downloaded = figures.at(1).toLongLong();
    result.headerBytes = figures.at(2).toLongLong();
    result.requestBytes = figures.at(3).toLongLong();
    return result;
}

bool E2eSession::ClickRowButton(int row)
{
    return XDisplay::Click(form::kRowButtonX, form::RowY(row));
}

// Stops at the first match; a grab with no pixels gives false.
bool E2eSession::AnyPixelIn(const QRect& area, bool (*wanted)(QRgb))
{
    const QImage part = display_.Grab(area);
    for (int y = 0; y < part.height(); ++y) {
        for (int x = 0; x < part.width(); ++x) {
            if (wanted(part.pixel(x, y)))
                return true;
        }
    }
    return false;
}

bool E2eSession::InkIn(const QRect& area)
{
    return AnyPixelIn(area, IsInk);
}

bool E2eSession::RowShown(int row)
{
    // The band is 13 pixels tall around the row's centre, from RowY - 6 to RowY + 6.
    const int top = form::RowY(row) - 6;
    // A row counts as shown only when its location text has ink and its button has colour.
    return AnyPixelIn(QRect(form::kLocationLeft, top, form::kLocationRight - form::kLocationLeft, 13), IsInk)
        && AnyPixelIn(QRect(form::kButtonLeft, top, form::kButtonRight - form::kButtonLeft, 13), IsColoured);
}

double E2eSession::BarFill(int row)
{
    const QImage screen = display_.Screenshot();
    if (screen.isNull())
        return -1;
    int coloured = 0;
    // Only one line of pixels, at the row's centre, is sampled across the bar.
    for (int x = form::kBarLeft; x < form::kBarLeft + form::kBarWidth; ++x) {
        if (IsBarColour(screen.pixel(x, form::RowY(row))))
            ++coloured;
    }
    // The green share of that line: 0 for an empty bar, 1 for a full one; -1 when no screenshot
    // could be taken.
    return double(coloured) / form::kBarWidth;
}

QString E2eSession::SaveScreenshot(const QString& name)
{
    // Saved under the HOME from before the session, so the picture outlives the temporary profile;
    // an empty result means the save failed.
    const QString path = outerHome_ + QLatin1Char('/') + name + QStringLiteral(".png");
    return display_.Screenshot().save(path) ? path : QString();
}

void E2eSession::EndProcess(QProcess& process, int signal)
{
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(process.processId()), signal);
    // The given signal goes first; a process still running after kStopMs is killed with
    // QProcess::kill and waited for once more.
    if (!process.waitForFinished(kStopMs)) {
        process.kill();
        process.waitForFinished(kStopMs);
    }
}

void E2eSession::KillServices()
{
    // The list is taken again at each poll, so a service that ends on its own also counts as gone.
    KillAndWait(ServicePids(), [&] { return ServicePids(); });
}

void E2eSession::KillOrphanedServices()
{
    // Sessions hold the port lock, so a service of an end-to-end profile
    // found now was left by a
    // test that was killed before it could clean up; as is one whose
    // profile has gone.
    const QString sessionFolders = QDir::tempPath() + QLatin1String(kProfilePrefix);
    auto orphaned = [&] {
        return ServicesWhere([&](const QString& rulesFile) {
            return rulesFile.startsWith(sessionFolders) || !QFileInfo(rulesFile).dir().exists();
        });
    };
    KillAndWait(orphaned(), orphaned);
}

void E2eSession::Stop()
{
    if (client_)
        EndProcess(*client_, SIGKILL);
    // A client that died while starting one may leave a service behind.
    KillServices();
    // The lab gets SIGTERM, a chance to end on its own before EndProcess falls back to a kill.
    if (lab_)
        EndProcess(*lab_, SIGTERM);
}
