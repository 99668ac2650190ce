// The latency test of the server list: a probe pass sends one small UDP
// probe to every listed server, in list order; each reply raises its row's
// bar by the round trip and shows its figures; when the pass is closed (ten
// seconds after it began, or when asked) every probe still unanswered counts
// as a miss and decays its bar.
//
// A pass over tens of thousands of servers never holds the window: probes
// go out a few milliseconds' worth per turn of the event loop, replies are
// read in between in bounded batches, and the rows they changed are shown
// once per frame. Rows keep their figures as numbers; the view formats the
// few it shows.
#pragma once

#include <QObject>
#include <QTimer>
#include <QVector>

class ProbeSocket;
class ServerAddressIndex;
class ServerListModel;
class ServerSortModel;

class LatencyProber : public QObject {
    Q_OBJECT
public:
    // Probes the servers of `list`'s model, in `list`'s order.
    explicit LatencyProber(ServerSortModel* list, QObject* parent = nullptr);

    // How long a pass waits for its replies before it closes itself.
    static constexpr int kPassLengthMs = 10000;

    // Starts a pass: every row's probe count goes up and its probe is on its
    // way (a row without an address is counted and will end as a miss).
    // A pass started while another still sends takes over from it. The
    // pass closes itself after kPassLengthMs unless a later one started.
    void StartPass();
    // Closes the probes still outstanding, whichever pass sent them: each
    // is a miss. Every row then shows its figures; passClosed follows.
    void ClosePass();

    // Datagrams taken off the probe socket so far, replies or not.
    qint64 DatagramsRead() const { return datagramsRead_; }

signals:
    // The latest pass sent its last probe.
    void passSent();
    // A pass was closed: every row shows its outcome.
    void passClosed();

private:
    void SendSome();
    // Reads at most `budget` pending datagrams; returns how many it read.
    int ReadReplies(int budget);
    // A reply changed `row`: shown with the others of this frame.
    void Changed(int row);
    void ShowChanges();

    ServerSortModel* list_;
    ServerListModel* servers_;
    ServerAddressIndex* index_;
    ProbeSocket* socket_;
    QTimer endTimer_;
    QTimer showTimer_;
    int changedFirst_ = -1; // the rows changed since they were last shown
    int changedLast_ = -1;
    QVector<int> order_; // the rows of the pass being sent, in list order
    int next_ = 0;
    qint64 datagramsRead_ = 0;
};
