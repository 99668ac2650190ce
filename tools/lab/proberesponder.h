// The UDP probe responder of one lab server: answers valid probes from the
// server's own address and port after the server's latency (with a little
// jitter), and leaves its share of them unanswered.
#pragma once

#include <QHostAddress>
#include <QObject>

#include <functional>

class QRandomGenerator;
class QUdpSocket;

class ProbeResponder : public QObject {
    Q_OBJECT
public:
    struct Behaviour {
        int latencyMs = 0;
        int jitterPercent = 0; // the delay varies by up to this share either way
        int lossPercent = 0;
    };
    struct Counts {
        int answered = 0;
        int dropped = 0; // valid, left unanswered on purpose
        int ignored = 0; // not a valid probe for this server
    };

    // `connections` gives the count each reply reports; `random` decides
    // losses and jitter and must outlive the responder.
    ProbeResponder(const Behaviour& behaviour, std::function<quint32()> connections, QRandomGenerator* random,
        QObject* parent = nullptr);

    bool Bind(const QHostAddress& address, quint16 port, QString* error);
    void Close();
    const Counts& counts() const { return counts_; }
    void SetVerbose(bool verbose) { verbose_ = verbose; }

signals:
    void answered();

private:
    void ReadProbes();
    int DelayMs();

    Behaviour behaviour_;
    std::function<quint32()> connections_;
    QRandomGenerator* random_;
    QUdpSocket* socket_ = nullptr;
    QHostAddress address_;
    quint16 port_ = 0;
    Counts counts_;
    bool verbose_ = false;
};
