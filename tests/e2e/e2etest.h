// The base of the end-to-end test classes: each test function gets a fresh
// session, ended after it (a screenshot kept when the test failed). A class
// with more to set up or end calls init() and cleanup() from its own.
#pragma once

#include "e2esession.h"

#include <QMap>
#include <QObject>
#include <QStringList>

#include <memory>

class E2eTest : public QObject {
    Q_OBJECT

protected:
    // The settings file written (`settings` over the defaults), the lab
    // started with `labArguments`, and the client up with its server list
    // shown. A failure fails the test; the caller returns when
    // QTest::currentTestFailed().
    void StartWithList(const QMap<QString, QString>& settings = {}, const QStringList& labArguments = {});
    // A click on the row's button, and the connection made.
    void ConnectRow(int row);

    std::unique_ptr<E2eSession> session;

protected slots:
    void init();
    void cleanup();
};
