// Where the server list comes from: the local copies, the two download
// sources, and the servers that end up as rows.
#pragma once

#include "serverrecord.h"

#include <QString>
#include <QVector>

class QWidget;

// At most this many rows are built from one load; entries beyond are left
// out (and the runtime log says so). Above the largest real lists (20,000),
// it bounds what a hostile one can cost.
constexpr int kMaxServerRows = 30000;

// The two download addresses, tried in this order.
struct ServerListSources {
    QString first; // <first base>/folder2/proxys2.xml
    QString second; // <second base>/user/servers7.php

    // From TARNWICK_LIST_HOSTS when it is set (two base addresses separated
    // by a blank), else from the build-time setting.
    static ServerListSources FromEnvironment();
    // From a "<first base> <second base>" text; a missing base gives an
    // empty address, which downloads nothing.
    static ServerListSources FromBases(const QString& bases);
};

// The local list text: the program folder's "data/config/proxys.xml", or, when that is missing or empty,
// `dataDir`/config/proxys.xml. Empty when neither has text.
QString ReadLocalServerList(const QString& dataDir);

// A download's text and its servers (read once, for the usability test).
struct DownloadedServerList {
    QString text;
    QVector<ServerRecord> servers;
};

// Downloads the list: the first source, and the second when the first gave
// no usable server, under one "Updating Server List..." progress dialog.
// When neither gave a usable server, tells the user in a message box over
// `boxParent`. Returns the last download, usable or not (empty text when it
// failed).
DownloadedServerList DownloadServerList(const ServerListSources& sources, QWidget* boxParent);

// What the client keeps of its download for the loads after it: the
// servers of the last download that received a text, usable or not (read
// once; a load reads them again just as it would the text).
struct KeptServerList {
    bool received = false;
    QVector<ServerRecord> servers;
};

// The servers of one load, in order: the local copy's, then the downloaded
// ones. Downloads only while nothing is kept, and then keeps what the last
// download received.
QVector<ServerRecord> GatherServers(const QString& dataDir, KeptServerList& kept, QWidget* boxParent);

// The servers the tree shows: hidden ones left out, each "image" turned
// into its path under the program folder's "data/config/" (one copy per
// flag; emptied when it is not a plain file name: see FlagPicturePath), at
// most kMaxServerRows.
QVector<ServerRecord> ShownServers(QVector<ServerRecord> servers);
