// The traffic statistics of the window: the service's statistics block read
// every 1.2 s, the total rate announced, and while a proxy is selected the
// Connections list kept in step with the programs the block names. A
// reading whose block did not change redoes nothing; rows keep numbers and
// format only what the list paints.
#pragma once

#include "statsreader.h"

#include "contract/sharedata.h"

#include <QObject>
#include <QString>
#include <QTimer>

class QTreeWidget;

class TrafficStatistics : public QObject {
    Q_OBJECT

public:
    static constexpr int kIntervalMs = 1200;

    // Rows go into `connections` (its columns are set up here; the list must
    // outlive this); the `connected` flag of `block` says whether a proxy is
    // selected. A null block counts as never connected.
    TrafficStatistics(QTreeWidget* connections, const contract::ShareData* block, QObject* parent = nullptr);

    // Ticks every kIntervalMs from the first call on; later calls change
    // nothing.
    void Start();
    bool IsTicking() const { return timer_.isActive(); }
    int IntervalMs() const { return timer_.interval(); }

    // One reading now, outside the timer's rhythm.
    void Refresh();
    // What the timer does: a reading, then ticked().
    void Tick();
    // The list without rows, its header counting none; the next connected
    // reading fills it again even if the block stayed the same.
    void ClearPrograms();

signals:
    // A reading while a proxy is selected, before anything is compared or
    // shown: the rhythm the service watchdog keeps.
    void connectedReading();
    // A reading that changed something: the total rate as the status bar
    // shows it, and whether a proxy is selected (the rows are left alone
    // while none is).
    void rateRead(const QString& rate, bool connected);
    // After the rows were brought in step: the rate and how many programs
    // the list shows.
    void programsShown(const QString& rate, int programs);
    // The end of each timer tick.
    void ticked();

private:
    bool Connected() const;

    QTreeWidget* connections_;
    const contract::ShareData* block_;
    QTimer timer_;
    StatSnapshot shown_; // the block as the last reading showed it
    bool shownConnected_ = false; // ... and whether rows were shown
};
