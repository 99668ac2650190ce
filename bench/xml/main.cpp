// Prints how long XML reading takes: a 10,000-entry server list (with the
// DOM parser for comparison), a 2,000-key settings store, and the refusal
// of hostile documents. Figures in milliseconds, best of a few runs.
#include "cvars.h"
#include "safexml.h"
#include "xmlarray.h"

#include "hostilexml.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Runs the work `runs` times and keeps the fastest; 1e300 is replaced by the first timing, so with
// runs 0 it is what comes back.
double BestMs(const std::function<void()>& work, int runs = 5)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

QString ServerList(int entries)
{
    QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Array>\n");
    for (int i = 0; i < entries; ++i)
        text += QStringLiteral("  <Element>\n    <IP>10.%1.%2.%3</IP>\n    <Port>%4</Port>\n"
                               "    <Protocol>socks5</Protocol>\n    <Country>Country %5</Country>\n"
                               "    <User>user%6</User>\n    <Pass>secret%6</Pass>\n  </Element>\n")
                    .arg(i / 65536)
                    .arg((i / 256) % 256)
                    .arg(i % 256)
                    .arg(1080 + i % 1000)
                    .arg(i % 40)
                    .arg(i);
    return text + QStringLiteral("</Array>\n");
}

void Report(const char* what, double ms, const char* outcome)
{
    std::printf("%-44s %10.2f ms  %s\n", what, ms, outcome);
}

void Refusal(const char* what, const QString& text)
{
    bool refused = false;
    const double ms = BestMs([&] {
        XmlEntryList list;
        // Counts as refused only when the read fails and nothing was kept; a partial list read
        // from a hostile document is reported as NOT REFUSED.
        refused = !ReadXmlArray(text, list) && list.isEmpty();
    });
    Report(what, ms, refused ? "refused" : "NOT REFUSED");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    const QString list = ServerList(10000);
    int entries = 0;
    // entries holds the count from the last run, checked against 10000.
    const double readMs = BestMs([&] {
        XmlEntryList parsed;
        ReadXmlArray(list, parsed);
        entries = parsed.size();
    });
    Report("ReadXmlArray, 10,000 entries", readMs, entries == 10000 ? "10000 entries" : "WRONG COUNT");
    // The same text given to safexml::Check alone, to show its share of the read.
    Report("  of which safexml::Check", BestMs([&] { safexml::Check(list); }), "");
    Report("QDomDocument::setContent, same list", BestMs([&] {
        QDomDocument document;
        document.setContent(list);
    }),
        "for comparison");

    QTemporaryDir dir;
    CVars store;
    store.Load(dir.filePath(QStringLiteral("appconfig.xml")));
    // Each value holds <, > and &, so saving has to escape them.
    for (int i = 0; i < 2000; ++i)
        store.SetByName(QStringLiteral("key%1").arg(i), QStringLiteral("value <%1> & more text").arg(i));
    bool saved = true;
    // saved stays true only if every one of the five saves succeeds.
    const double saveMs = BestMs([&] { saved = static_cast<bool>(store.Save()) && saved; });
    Report("CVars::Save, 2,000 keys", saveMs, saved ? "" : "SAVE FAILED");
    const double reloadMs = BestMs([&] { store.Reload(); });
    // After the last reload the store must hold exactly the 2000 keys set above.
    Report("CVars::Reload, 2,000 keys", reloadMs, store.Values().size() == 2000 ? "2000 keys" : "WRONG COUNT");

    using namespace hostilexml;
    // Each document from hostilexml goes through Refusal and is timed the same way as the list.
    Refusal("billion laughs", BillionLaughs());
    Refusal("quadratic blowup (50,000 x 50,000)", QuadraticBlowup());
    Refusal("external entity", ExternalEntity());
    Refusal("100,000-deep nesting", Nested(100000));
    Refusal("100,000 attributes on one element", WithAttributes(100000));
    Refusal("40,000 attribute declarations", AttributeDeclarations(40000));
    return 0;
}
