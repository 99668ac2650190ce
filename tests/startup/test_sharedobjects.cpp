// The wrappers of the named objects and the accessor of the shared data
// block. Cases that depend on the accessor's first call run in a child
// process (the accessor is process-wide).
#include "sharedobjects.h"

#include "contract/names.h"

#include <QProcess>
#include <QtTest>
#include <cstdio>
#include <cstring>

namespace {

const char kChildMode[] = "TW_SHAREDOBJECTS_CHILD";

// Child: the block is asked for without create first, then with create.
// Prints what it saw; the parent checks it.
int RunOpenFirstChild()
{
    contract::ShareData* first = GetShareData(false);
    contract::ShareData* second = GetShareData(true);
    std::printf("first=%s second=%s\n", first ? "block" : "null", second ? "block" : "null");
    return 0;
}

// Child: creates the block, writes a marker and waits to be killed.
int RunHolderChild()
{
    contract::ShareData* block = GetShareData(true);
    if (!block)
        return 2;
    block->hwndMain = 0x1234;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        QThread::sleep(1);
}

QProcess* StartChild(const QString& mode)
{
    auto* child = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildMode), mode);
    child->setProcessEnvironment(env);
    child->start(QCoreApplication::applicationFilePath(), QStringList());
    return child;
}

} // namespace

class TestSharedObjects : public QObject {
    Q_OBJECT

private slots:
    void mutexExistsOnlyWhileHeld()
    {
        CNamedMutex holder(QStringLiteral("tw-test-mutex"));
        CNamedMutex probe(QStringLiteral("tw-test-mutex"));
        QVERIFY(!probe.Exists());
        QVERIFY(holder.Create());
        QVERIFY(probe.Exists());
        QVERIFY(!probe.IsHeld()); // testing never acquires
        QVERIFY(holder.Create()); // again: still success
        holder.Close();
        QVERIFY(!probe.Exists());
    }

    void longNamesAreCutTo127Characters()
    {
        CNamedMutex mutex(QString(200, QLatin1Char('m')));
        QCOMPARE(mutex.Name().size(), 127);
        QVERIFY(mutex.Create());
        QVERIFY(CNamedMutex(QString(127, QLatin1Char('m'))).Exists());
    }

    void mappingOpensOnceAndStaysMapped()
    {
        CFileMapping mapping(QStringLiteral("tw-test-map"), 4096, true);
        void* view = mapping.view();
        QVERIFY(view);
        QVERIFY(mapping.Open());
        QCOMPARE(mapping.view(), view); // no second view
        const auto* bytes = static_cast<const unsigned char*>(view);
        QVERIFY(std::all_of(bytes, bytes + 4096, [](unsigned char b) { return b == 0; }));
    }

    void openWithoutCreateSeesTheCreatorsBytes()
    {
        CFileMapping missing(QStringLiteral("tw-test-late"), 64, false);
        QVERIFY(!missing.view());
        QVERIFY(!missing.Open());

        CFileMapping creator(QStringLiteral("tw-test-late"), 64, true);
        std::strcpy(static_cast<char*>(creator.view()), "hello");
        QVERIFY(missing.Open()); // a later Open succeeds once it exists
        QCOMPARE(static_cast<const char*>(missing.view()), "hello");
    }

    void blockAskedForWithoutCreateFirstIsNeverCreated()
    {
        std::unique_ptr<QProcess> child(StartChild(QStringLiteral("open-first")));
        QVERIFY(child->waitForFinished(10000));
        QCOMPARE(child->readAllStandardOutput().trimmed(), QByteArray("first=null second=null"));
        // Opening a missing block is silent.
        QCOMPARE(child->readAllStandardError(), QByteArray());
    }

    void blockOfAKilledHolderIsGone()
    {
        std::unique_ptr<QProcess> child(StartChild(QStringLiteral("holder")));
        QVERIFY(child->waitForReadyRead(10000));
        QCOMPARE(child->readLine().trimmed(), QByteArray("ready"));

        {
            CFileMapping reader(QString::fromLatin1(contract::kDataBlockName), contract::kShareDataSize, false);
            QVERIFY(reader.view());
            QCOMPARE(static_cast<contract::ShareData*>(reader.view())->hwndMain, 0x1234u);
        }

        child->kill();
        QVERIFY(child->waitForFinished(5000));
        CFileMapping reader(QString::fromLatin1(contract::kDataBlockName), contract::kShareDataSize, false);
        QVERIFY(!reader.view());
    }
};

int main(int argc, char* argv[])
{
    const QByteArray mode = qgetenv(kChildMode);
    if (mode == "open-first")
        return RunOpenFirstChild();
    if (mode == "holder")
        return RunHolderChild();
    QCoreApplication app(argc, argv);
    TestSharedObjects test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_sharedobjects.moc"
