// Where the server list comes from: the local copies, the two download
// sources, and the entries that end up as rows.
#pragma once

#include "xmlarray.h"

#include <QString>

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

// The local list text: the program folder's "data/config/proxys.xml", or, when that is missing or empty, `dataDir`/config/proxys.xml.
// Empty when neither has text.
QString ReadLocalServerList(const QString& dataDir);

// A download's text and its entries (parsed once, for the usability test).
struct DownloadedServerList {
    QString text;
    XmlEntryList entries;
};

// Downloads the list: the first source, and the second when the first gave
// no usable server, under one "Updating Server List..." progress dialog.
// When neither gave a usable server, tells the user in a message box over
// `boxParent`. Returns the last download, usable or not (empty text when it
// failed).
DownloadedServerList DownloadServerList(const ServerListSources& sources, QWidget* boxParent);

// The entries of one load, in order: the local copy's, then the downloaded
// ones. Downloads only while `keptText` is empty, and then keeps the text of
// the last download in it, usable or not.
XmlEntryList GatherServerEntries(const QString& dataDir, QString& keptText, QWidget* boxParent);

// The entries the tree shows: hidden ones left out, each "image" turned into
// its path under the program folder's "data/config/", at most kMaxServerRows. Repeated names and
// values end up sharing one copy: a list of 10,000 servers repeats its field
// names 120,000 times.
XmlEntryList ShownServerEntries(XmlEntryList entries);
