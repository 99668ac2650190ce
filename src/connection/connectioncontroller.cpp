/*
 * Implements the controller on top of the server list, its sort order and the shared block. Every
 * path ends in Connect: the user's toggle, a row's button, a timed change, a self-healing move and
 * the restore at start. Connect walks the rows in sort order, marks the row matching address, port
 * and protocol as connected and every other row as not, writes the proxy record and the saved
 * settings, and stores the block's connected flag last. usedIps_ holds the servers taken in the
 * current change cycle. RestoreLast and OnHostLookedUp share restoreAfterLookup_ to connect once a
 * row that gave only a host name has its address.
 */
#include "connectioncontroller.h"

#include "globalconfig.h"
#include "hostlookup.h"
#include "lspcontrol.h"
#include "passoutcome.h"
#include "platformhelpers.h"
#include "proxyrecord.h"
#include "selfhealing.h"
#include "serverlistmodel.h"
#include "serversortmodel.h"
#include "settingkeys.h"

#include <QCoreApplication>
#include <QSet>

namespace {

// Turns the chosen minutes into QTimer milliseconds; for example, 5 minutes gives 300000.
constexpr int kMsPerMinute = 60000;

const QString kIp = QStringLiteral("ip");
const QString kPort = QStringLiteral("port");
const QString kProtocol = QStringLiteral("protocol");

using namespace settingkeys;

QString Disconnected()
{
    return QCoreApplication::translate("MainWindow", "<strong>Disconnected.</strong>");
}

struct Server {
    QString ip;
    QString port;
    QString protocol;
};

// Copied out, so that nothing the connection does can pull the texts away
// from under it.
Server ServerOf(const XmlEntry& attributes)
{
    return { attributes.value(kIp), attributes.value(kPort), attributes.value(kProtocol) };
}

Server ServerOf(const ServerRecord& record)
{
    return { record.ip, record.portText, record.protocol };
}

} // namespace

ConnectionController::ConnectionController(
    contract::ShareData* block, ServerListModel* servers, ServerSortModel* order, HostLookup* lookup, QObject* parent)
    : QObject(parent)
    , block_(block)
    , servers_(servers)
    , order_(order)
    , lookup_(lookup)
{
    // The change timer repeats, and each timeout asks for a change while connected. A finished
    // host look-up may complete a restore that is waiting.
    connect(&changeTimer_, &QTimer::timeout, this, &ConnectionController::ChangeIfConnected);
    connect(lookup_, &HostLookup::finished, this, &ConnectionController::OnHostLookedUp);
}

void ConnectionController::SetChoiceSource(std::function<Choice()> source)
{
    choice_ = std::move(source);
}

void ConnectionController::SetSelfHealing(SelfHealing* healing)
{
    selfHealing_ = healing;
}

ConnectionController::Choice ConnectionController::Chosen() const
{
    return choice_ ? choice_() : Choice();
}

bool ConnectionController::IsConnected() const
{
    return block_ && contract::LoadConnected(*block_);
}

bool ConnectionController::Connect(const QString& ip, const QString& port, const QString& protocol)
{
    const SelfHealing::UserConnect connecting(selfHealing_); // nothing moves meanwhile
    // The status starts as disconnected and is replaced only when a row matches and connects.
    emit statusChanged(Disconnected());

    bool connected = false;
    bool moduleFailed = false;
    const QVector<int> order = order_->ListOrder();
    for (int row : order) {
        const ServerRecord& record = servers_->Record(row);
        // An empty address never matches, so Connect with empty texts lets go of every row. A
        // match does not stop the loop: with two identical rows, both are marked, and the later
        // row's record and status stay.
        const bool matches
            = !record.ip.isEmpty() && record.ip == ip && record.portText == port && record.protocol == protocol;
        if (!matches) {
            servers_->SetConnected(row, false);
            continue;
        }
        // Copied out, so that nothing the connection does can pull the
        // texts away from under it.
        const XmlEntry server = record.Attributes();
        const QString serverIp = record.ip;
        // The redirect module is checked before the row is marked or the block is written, so on
        // failure this row is neither marked nor recorded.
        if (!EnsureLspInstalled()) {
            moduleFailed = true;
            break;
        }
        servers_->SetConnected(row, true);
        // The record is complete before StoreConnected below raises the flag.
        if (block_)
            WriteProxyRecord(*block_, server);
        connected = true;

        // RestoreLast reconnects to the Connected keys, which any disconnect clears. The Last keys
        // survive a disconnect and seed current_ at start.
        g_settings.Set(kIpConnected, serverIp);
        g_settings.Set(kPortConnected, server.value(kPort));
        g_settings.Set(kProtocolConnected, server.value(kProtocol));
        g_settings.Set(kIpLast, serverIp);
        g_settings.Set(kPortLast, server.value(kPort));
        g_settings.Set(kProtocolLast, server.value(kProtocol));
        emit settingsChanged();

        current_ = server;
        // The list comes from the network: its texts are shown, never read
        // as markup.
        emit statusChanged(QCoreApplication::translate("MainWindow", "<strong>Your IP: %1<br>%2, %3</strong>")
                               .arg(serverIp.toHtmlEscaped(), server.value(QStringLiteral("country")).toHtmlEscaped(),
                                   server.value(QStringLiteral("city")).toHtmlEscaped()));
    }

    if (moduleFailed) {
        // The window turns to the disconnected look, so the service must
        // stop using the old proxy too: every row is let go and `connected`
        // is cleared below, as for any disconnect.
        connected = false;
        for (int row : order)
            servers_->SetConnected(row, false);
        emit statusChanged(Disconnected());
    }

    // Clearing only the connected address is enough for RestoreLast: with an empty address, its
    // Connect disconnects.
    if (!connected) {
        changeTimer_.stop();
        g_settings.Set(kIpConnected, QString());
        emit settingsChanged();
    }

    if (block_)
        contract::StoreConnected(*block_, connected);
    emit connectionSet(connected);
    // The message comes after the flag and connectionSet, so the disconnected state is stored
    // before it is shown.
    if (moduleFailed)
        ShowMessage(QCoreApplication::translate(
            "MainWindow", "Install LSP module failed, please login as administrator and try again."));
    return connected;
}

bool ConnectionController::ChangeIp()
{
    // Makes at most two passes. The first skips addresses used in this cycle, compared
    // lower-cased. If nothing is left and some were used, the cycle is cleared and the second pass
    // starts from the first eligible row. For example, with rows A and B of the country both used,
    // the second pass takes A.
    for (;;) {
        QSet<QString> used;
        for (const QString& ip : qAsConst(usedIps_))
            used.insert(ip.toLower());
        const Choice choice = Chosen();
        const QString country = choice.country.toLower();

        const QVector<int> order = order_->ListOrder();
        for (int row : order) {
            const ServerRecord& record = servers_->Record(row);
            const Server server = ServerOf(record);
            if (server.ip.isEmpty())
                continue;
            if (!choice.anyCountry && record.country.toLower() != country)
                continue;
            if (used.contains(server.ip.toLower()))
                continue;

            // A failed connect ends the change without using the address up, so the next change
            // tries it again.
            if (!Connect(server.ip, server.port, server.protocol))
                return true;
            usedIps_.append(server.ip);
            emit ipChanged();
            return true;
        }

        // Reached when nothing is eligible even with an empty cycle: no row of the chosen country
        // has an address.
        if (usedIps_.isEmpty())
            return false;
        usedIps_.clear(); // a new cycle, from the first eligible server
    }
}

void ConnectionController::UserChooses()
{
    restoreAfterLookup_.clear(); // the user chooses now
    ReadDebugSwitch();
    changeTimer_.stop();
}

bool ConnectionController::Toggle()
{
    UserChooses();
    if (IsConnected()) {
        Connect(QString(), QString(), QString());
        return true;
    }

    usedIps_.clear();
    bool started = false;
    // The server in use comes back only when any country is chosen. With a country set, or when
    // reconnecting fails, the next server is taken by ChangeIp.
    if (!current_.value(kIp).isEmpty() && Chosen().anyCountry) {
        const Server server = ServerOf(current_);
        started = Connect(server.ip, server.port, server.protocol);
    }
    if (!started)
        started = ChangeIp();

    if (started) {
        const int minutes = Chosen().changeMinutes;
        // Below one minute the timer stays stopped, as UserChooses left it.
        if (minutes >= 1)
            changeTimer_.start(minutes * kMsPerMinute);
    }
    return started;
}

void ConnectionController::ConnectRow(int row)
{
    // A row that has gone is never touched.
    if (row < 0 || row >= servers_->Count())
        return;

    UserChooses();
    emit choiceReset();

    const ServerRecord& record = servers_->Record(row);
    const Server server = ServerOf(record);
    if (server.ip.isEmpty()) {
        // The list's texts are shown, never read as markup.
        const QString host = record.host.left(255).toHtmlEscaped();
        if (host.isEmpty())
            ShowMessage(QCoreApplication::translate("MainWindow", "This server has no address in the list."));
        else if (record.hostNotFound)
            ShowMessage(QCoreApplication::translate(
                "MainWindow", "The address of %1 could not be found, so this server cannot be used.")
                            .arg(host));
        else
            ShowMessage(QCoreApplication::translate(
                "MainWindow", "Tarnwick is looking up the address of %1, please try again in a moment.")
                            .arg(host));
        return;
    }
    if (record.isConnected)
        Connect(QString(), QString(), QString());
    else
        Connect(server.ip, server.port, server.protocol);
}

void ConnectionController::MoveTo(const ServerSighting& server)
{
    if (Connect(server.ip, server.port, server.protocol)) {
        usedIps_.append(server.ip);
        emit ipChanged();
    }
}

void ConnectionController::RestoreLast()
{
    // current_ becomes the last server used whatever the connect below does, so a later Toggle can
    // bring it back.
    current_.clear();
    current_.insert(kIp, g_settings.Value(kIpLast));
    current_.insert(kPort, g_settings.Value(kPortLast));
    current_.insert(kProtocol, g_settings.Value(kProtocolLast));

    const QStringList last { g_settings.Value(kIpConnected), g_settings.Value(kPortConnected),
        g_settings.Value(kProtocolConnected) };
    const bool restored = Connect(last.at(0), last.at(1), last.at(2));
    // The server may be a row that gives only a host name, still being
    // looked up: it connects once its address is found.
    restoreAfterLookup_.clear();
    // A wait is kept only for a failed restore that has an address while look-ups are still
    // pending; otherwise nothing could complete it.
    if (!restored && !last.at(0).isEmpty() && lookup_->HasPending())
        restoreAfterLookup_ = last;
}

void ConnectionController::ResumeChangeTimer()
{
    // The choice shows the saved interval: with the connection back, the
    // changes it promises run again too.
    const int minutes = Chosen().changeMinutes;
    if (IsConnected() && minutes >= 1)
        changeTimer_.start(minutes * kMsPerMinute);
}

void ConnectionController::ChangeIfConnected()
{
    if (IsConnected())
        ChangeIp();
}

void ConnectionController::OnHostLookedUp(const QString&, bool found)
{
    if (restoreAfterLookup_.isEmpty())
        return;
    const QStringList last = restoreAfterLookup_;
    const bool connected = IsConnected();
    // The wait ends once connected or once no look-up is left pending. A host that was not found
    // keeps the wait while other look-ups remain.
    if (connected || !lookup_->HasPending())
        restoreAfterLookup_.clear();
    if (connected || !found)
        return;
    // Rows are searched in model order for an exact match. Without one, the wait lasts until the
    // look-ups end.
    for (int row = 0; row < servers_->Count(); ++row) {
        const ServerRecord& record = servers_->Record(row);
        if (record.ip == last.at(0) && record.portText == last.at(1) && record.protocol == last.at(2)) {
            // The wait is cleared before connecting, so a failed connect is not retried on the
            // next look-up.
            restoreAfterLookup_.clear();
            if (Connect(last.at(0), last.at(1), last.at(2)))
                ResumeChangeTimer();
            return;
        }
    }
}
