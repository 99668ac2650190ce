// The lab's own certificate authority and a server certificate it signs
// for 127.0.0.1 and localhost (or for one other name, to show a certificate
// that does not name the proxy), made afresh at every start (nothing secret
// is kept anywhere), for the lab's https proxy. Whoever should trust that
// proxy is given the authority's certificate (LAB_CA_FILE): the tests hand
// it to the service through TARNWICKSVR_TEST_CA_FILE.
#pragma once

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>

struct LabTlsIdentity {
    QByteArray authorityPem; // the CA certificate, PEM
    QSslConfiguration server; // the server side: its key and certificate
    QString error; // empty when the identity is usable
};

// `name`: the one host name or address the server certificate names; empty
// for 127.0.0.1 and localhost.
LabTlsIdentity MakeLabTlsIdentity(const QString& name = QString());

// Frees what OpenSSL keeps for the calling thread (its random generator,
// its error queue). A thread that ran the lab calls it as its last work:
// OpenSSL is meant to do this itself when a thread ends, but leaves the
// random generator behind in some runs.
void ReleaseLabTlsThreadState();
