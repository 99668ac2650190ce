// The program folder: found from the executable, whatever the current
// directory, and the style-sheet addresses that point into it.
#include "programfolder.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Resolves symbolic links and dot segments, so two spellings of one folder compare equal; a path
// that does not exist gives an empty string.
QString Canonical(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

} // namespace

class TestProgramFolder : public QObject {
    Q_OBJECT

private slots:
    // Runs after every test function: the empty folder undoes whatever a case set, so the next
    // case starts from the executable's folder again.
    void cleanup() { SetProgramFolder(QString()); }

    void isTheExecutablesFolderWhateverTheCurrentDirectory()
    {
        QTemporaryDir elsewhere;
        const QString before = QDir::currentPath();
        // A fresh temporary folder as the current directory shows that neither the folder nor the
        // file name is taken from the current directory.
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        const QString folder = ProgramFolder();
        const QString file = ProgramFile(QStringLiteral("data/common.qss"));
        // The current directory is put back before any comparison, because a failing QCOMPARE
        // returns from the function at once and would leave the process in the temporary folder.
        QDir::setCurrent(before);

        QCOMPARE(Canonical(folder), Canonical(QCoreApplication::applicationDirPath()));
        QVERIFY(QFileInfo(folder).isAbsolute());
        // The relative name is joined to the folder with one slash, e.g. "/x/bin" and
        // "data/common.qss" give "/x/bin/data/common.qss".
        QCOMPARE(file, folder + QStringLiteral("/data/common.qss"));
    }

    void canStandForAnotherFolder()
    {
        QTemporaryDir other;
        SetProgramFolder(other.path());
        // The folder given comes back as the absolute path QFileInfo makes of it.
        QCOMPARE(ProgramFolder(), QFileInfo(other.path()).absoluteFilePath());
        // An empty folder falls back to the executable's folder, as cleanup relies on.
        SetProgramFolder(QString());
        QCOMPARE(Canonical(ProgramFolder()), Canonical(QCoreApplication::applicationDirPath()));
    }

    void anchoringUrls_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<QString>("expected"); // %1 stands for the program folder
        // A relative address is prefixed with the folder and wrapped in double quotes, whatever
        // quoting it had; blanks just inside the parentheses are dropped.
        QTest::newRow("bare") << "a{image: url(data/x.png)}"
                              << "a{image: url(\"%1/data/x.png\")}";
        QTest::newRow("blanks inside") << "a{image:url( data/x.png )}"
                                       << "a{image:url(\"%1/data/x.png\")}";
        QTest::newRow("double quotes") << "a{image: url(\"data/x y.png\")}"
                                       << "a{image: url(\"%1/data/x y.png\")}";
        QTest::newRow("single quotes") << "a{image: url('data/x.png')}"
                                       << "a{image: url(\"%1/data/x.png\")}";
        QTest::newRow("two") << "a{image: url(p.png)} b{image: url(q.png)}"
                             << "a{image: url(\"%1/p.png\")} b{image: url(\"%1/q.png\")}";
        // An address starting with a slash or with ":/" (a Qt resource) is left exactly as it
        // stands.
        QTest::newRow("absolute stays") << "a{image: url(/usr/share/x.png)}"
                                        << "a{image: url(/usr/share/x.png)}";
        QTest::newRow("resource stays") << "a{image: url(:/x.png)}"
                                        << "a{image: url(:/x.png)}";
        QTest::newRow("no url") << "a{color: red}"
                                << "a{color: red}";
        QTest::newRow("empty") << ""
                               << "";
    }

    void anchoringUrls()
    {
        QFETCH(QString, sheet);
        QFETCH(QString, expected);
        // A fixed folder makes the expected text predictable: "url(p.png)" must become
        // url("/opt/tw/p.png").
        SetProgramFolder(QStringLiteral("/opt/tw"));
        // Rows without the placeholder are compared as given, since calling arg on a string with
        // no %1 would make Qt print a warning.
        QCOMPARE(
            AnchorStyleSheetUrls(sheet), expected.contains(QLatin1String("%1")) ? expected.arg("/opt/tw") : expected);
    }

    // The quoted address works for a folder whose name holds blanks and
    // parentheses: the picture is drawn.
    void pictureIsFoundThroughItsUrl()
    {
        QTemporaryDir outer;
        // Blanks and parentheses in the folder name would break an unquoted url(), so the picture
        // only appears if the address is quoted.
        const QString folder = outer.filePath(QStringLiteral("my (program) folder"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/data")));
        QImage red(16, 16, QImage::Format_RGB32);
        red.fill(Qt::red);
        QVERIFY(red.save(folder + QStringLiteral("/data/red.png")));
        SetProgramFolder(folder);

        QLabel label;
        label.resize(16, 16);
        label.setStyleSheet(AnchorStyleSheetUrls(QStringLiteral("QLabel{border: 0; image: url(data/red.png);}")));
        // Grabbing renders the label into a pixmap; the centre pixel is red only if the style
        // sheet found the file.
        const QImage shown = label.grab().toImage();
        QCOMPARE(QColor(shown.pixel(8, 8)), QColor(Qt::red));
    }
};

QTEST_MAIN(TestProgramFolder)
#include "test_programfolder.moc"
