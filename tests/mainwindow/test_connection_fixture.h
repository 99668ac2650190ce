// What the connection and latency tests of the main window share: the
// window's widgets and working parts found in its object tree, settings in
// the test's data folder, the redirect module made installed or not
// installable, a server list handed to the window as the user's own copy,
// its rows read through the tree's model, a click on a row's button, and
// probe responders on loopback.
#pragma once

#include "connectioncontroller.h"
#include "globalconfig.h"
#include "latencyprober.h"
#include "mainwindow.h"
#include "modalboxanswerer.h"
#include "moduleregistration.h"
#include "serverlistdocument.h"
#include "serverlistmodel.h"
#include "serverrecord.h"
#include "probescheduler.h"
#include "serverlistview.h"
#include "settingkeys.h"
#include "sharedobjects.h"
#include "tickclocktest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QTreeView>
#include <QUdpSocket>
#include <QtEndian>
#include <QtTest>

namespace fixture {

// The child of `window` of type T named `name` (any name when empty); a
// missing one ends the test run, as no test can go on without it.
template <class T> T& Part(QObject& window, const char* name = "")
{
    T* part = window.findChild<T*>(QString::fromLatin1(name));
    if (!part)
        qFatal("The window has no %s named \"%s\"", T::staticMetaObject.className(), name);
    return *part;
}

inline ConnectionController& Connection(QObject& window)
{
    return Part<ConnectionController>(window);
}

inline ProbeScheduler& Probes(QObject& window)
{
    return Part<ProbeScheduler>(window);
}

inline LatencyProber& Prober(QObject& window)
{
    return Part<LatencyProber>(window);
}

// The shared data block the window publishes to (one per process).
inline contract::ShareData& Block()
{
    return *GetShareData(true);
}

// The program as on a machine it was installed on: configuration
// defaults, an empty settings file in the data folder and the redirect
// module registered; false when the module could not be.
inline bool FreshInstall()
{
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
    SetConfigDefaults();
    g_config.debugMode = false;
    QDir().mkpath(g_config.dataDir);
    const QString path = g_config.dataDir + QStringLiteral("/appconfig.xml");
    QFile::remove(path);
    g_settings.Load(path);
    return RegisterRedirectModule();
}

// The settings as the file holds them.
inline QString Saved(SettingKey key)
{
    return CVars(g_settings.Path()).Value(key);
}

inline XmlEntry Server(const QString& country, const QString& city, const QString& ip, const QString& port,
    const QString& protocol = QStringLiteral("socks5"))
{
    XmlEntry entry;
    entry.insert(QStringLiteral("country"), country);
    entry.insert(QStringLiteral("city"), city);
    if (!ip.isEmpty())
        entry.insert(QStringLiteral("ip"), ip);
    entry.insert(QStringLiteral("port"), port);
    entry.insert(QStringLiteral("protocol"), protocol);
    entry.insert(QStringLiteral("tag"), city);
    entry.insert(QStringLiteral("strength"), QStringLiteral("100"));
    return entry;
}

// A list entry that gives a host name instead of an address.
inline XmlEntry HostOnlyServer(const QString& country, const QString& city, const QString& host, const QString& port)
{
    XmlEntry entry = Server(country, city, QString(), port);
    entry.insert(QStringLiteral("host"), host);
    return entry;
}

// Shows `entries` in the window's list the way a user's own copy of the list
// comes in: the per-user "proxys.xml", then a load (whose download is
// refused in the tests, and its message box answered and forgotten).
inline void FillServers(MainWindow& window, ModalBoxAnswerer& boxes, const XmlEntryList& entries)
{
    const QString path = g_config.dataDir + QStringLiteral("/config/proxys.xml");
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(ServerListXml(entries).toUtf8());
    file.close();
    window.LoadServerList();
    QFile::remove(path);
    boxes.clearRequests();
}

inline QTreeView* ServerTree(MainWindow& window)
{
    return window.findChild<QTreeView*>(QStringLiteral("proxyList"));
}

inline QModelIndex Cell(MainWindow& window, int position, int column = 0)
{
    return ServerTree(window)->model()->index(position, column);
}

inline int RowCount(MainWindow& window)
{
    return ServerTree(window)->model()->rowCount();
}

// The record of the row at list position `position`, as it is now.
inline ServerRecord RecordAt(MainWindow& window, int position)
{
    return Cell(window, position).data(ServerListModel::RecordRole).value<ServerRecord>();
}

inline BarState BarAt(MainWindow& window, int position)
{
    return Cell(window, position, ServerListModel::StrengthColumn).data(ServerListModel::BarRole).value<BarState>();
}

// The probe figures the row shows; empty before any.
inline QString FiguresAt(MainWindow& window, int position)
{
    return Cell(window, position, ServerListModel::FiguresColumn).data().toString();
}

inline QList<bool> ConnectedFlags(MainWindow& window)
{
    QList<bool> flags;
    for (int i = 0; i < RowCount(window); ++i)
        flags << Cell(window, i, ServerListModel::ConnectColumn).data(ServerListModel::ConnectedRole).toBool();
    return flags;
}

// A left click on the connect button of the row at `position`, scrolled
// into view first.
inline void ClickRowButton(MainWindow& window, int position)
{
    QTreeView* tree = ServerTree(window);
    const QModelIndex button = Cell(window, position, ServerListModel::ConnectColumn);
    tree->scrollTo(button);
    QCoreApplication::processEvents();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(button).center());
}

// The start of the pass the responders answer: they move the test's tick
// clock (TestNow()) to it plus their delay just before they answer, so
// round trips are exact.
inline quint32& TestPassStart()
{
    static quint32 start = 0;
    return start;
}

// A probe responder on a loopback address: answers each probe with the
// reply a proxy server gives, or as told otherwise.
class Responder : public QObject {
public:
    enum Mode {
        Answer, // one reply, after the delay
        Silent,
        Hold, // keeps the reply until Release()
        SevenBytes,
        NineBytes,
        WrongPort, // the reply comes from another port of the same address
        UnknownAddress, // the reply names an address nobody probed
        OtherServer, // the reply names another listed server
        OtherAddress, // the right reply, from the server's port on another host
    };

    explicit Responder(const QString& address, quint16 port = 0)
    {
        bound_ = socket_.bind(QHostAddress(address), port) && other_.bind(QHostAddress(address), 0);
        connect(&socket_, &QUdpSocket::readyRead, this, &Responder::OnProbe);
    }

    bool bound() const { return bound_; }
    quint16 port() const { return socket_.localPort(); }
    QString portText() const { return QString::number(port()); }

    Mode mode = Answer;
    int delayMs = 30;
    quint32 connections = 7;
    QString otherServer; // for OtherServer
    QList<QByteArray> probes;
    int sent = 0;

    // Sends the held reply now (again after the first time), the clock
    // moved to the pass's start plus `delayMs`.
    void Release(int delayMs)
    {
        TestNow() = TestPassStart() + quint32(delayMs);
        Send(socket_, held_);
    }
    void Release() { Send(socket_, held_); }

private:
    void OnProbe()
    {
        while (socket_.hasPendingDatagrams()) {
            const QNetworkDatagram probe = socket_.receiveDatagram();
            probes << probe.data();
            if (probe.data().size() != 32)
                continue;
            QByteArray reply(8, '\0');
            for (int i = 0; i < 4; ++i)
                reply[i] = char(probe.data().at(8 + i) ^ 0xAA);
            qToLittleEndian(connections, reply.data() + 4);
            // Sent from the socket's own address, as a server answers. (A
            // reply made with makeReply() names its source through the
            // packet information, and Linux then takes the source from
            // the route: 127.0.0.1.)
            held_ = QNetworkDatagram(reply, probe.senderAddress(), quint16(probe.senderPort()));
            Reply();
        }
    }

    void Reply()
    {
        if (mode == Silent || mode == Hold)
            return;
        TestNow() = TestPassStart() + quint32(delayMs);
        QNetworkDatagram reply = held_;
        switch (mode) {
        case SevenBytes:
            reply.setData(held_.data().left(7));
            break;
        case NineBytes:
            reply.setData(held_.data() + '\0');
            break;
        case WrongPort:
            Send(other_, reply);
            return;
        case OtherAddress:
            if (elsewhere_.state() != QAbstractSocket::BoundState)
                elsewhere_.bind(QHostAddress(QStringLiteral("127.0.0.99")), port());
            Send(elsewhere_, reply);
            return;
        case UnknownAddress:
            reply.setData(QByteArray::fromHex("7f000063") + held_.data().mid(4));
            break;
        case OtherServer: {
            const quint32 address = QHostAddress(otherServer).toIPv4Address();
            QByteArray data = held_.data();
            qToBigEndian(address, data.data());
            reply.setData(data);
            break;
        }
        default:
            break;
        }
        Send(socket_, reply);
    }

    void Send(QUdpSocket& from, const QNetworkDatagram& reply)
    {
        if (from.writeDatagram(reply) == reply.data().size())
            ++sent;
    }

    QUdpSocket socket_;
    QUdpSocket other_;
    QUdpSocket elsewhere_;
    QNetworkDatagram held_;
    bool bound_ = false;
};

} // namespace fixture
