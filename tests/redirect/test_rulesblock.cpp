// The rules section of the shared data block: the program names of the
// rules file and the five redirect switches, byte for byte.
#include "redirectfixture.h"
#include "rulesblock.h"
#include "rulesfile.h"
#include "textfiles.h"

#include <QtTest>
#include <cstring>
#include <memory>

using contract::ShareData;

namespace {

// Checks how the rules part of a ShareData block gets filled: PublishRuleNames turns the rules
// file's text into terminated UTF-16 names in the slots plus a count, and PublishRedirectOptions
// writes five switch bytes from g_settings. Every block starts with each byte set to kFill, so a
// test can tell a written byte from an untouched one, down to exact offsets. PublishFile takes the
// same path as the program: write the file at RulesFilePath, read it with ReadTextFile, then
// publish. FormatRuleNames and ParseRuleNames are checked to round-trip the text kept in the file.
constexpr unsigned char kFill = 0xEE;

// A block whose every byte shows whether something wrote it.
std::unique_ptr<ShareData> FilledBlock()
{
    auto block = std::make_unique<ShareData>();
    // The memset covers the whole struct, padding included, so any byte the publishers leave alone
    // still reads kFill.
    std::memset(block.get(), kFill, sizeof(ShareData));
    return block;
}

const unsigned char* Bytes(const ShareData& block)
{
    // Raw byte access lets tests check offsets and byte order directly, whatever the field types
    // are.
    return reinterpret_cast<const unsigned char*>(&block);
}

// The name of a slot up to its terminator; "<unterminated>" without one.
QString SlotName(const ShareData& block, int index)
{
    // Scans the kRuleNameUnits 16-bit units for the first zero and decodes only the units before
    // it, so a slot with no terminator shows the marker instead of a name.
    const contract::RuleSlot& slot = block.rules[index];
    for (std::size_t i = 0; i < contract::kRuleNameUnits; ++i) {
        if (slot.name[i] == 0)
            return QString::fromUtf16(reinterpret_cast<const char16_t*>(slot.name), static_cast<int>(i));
    }
    return QStringLiteral("<unterminated>");
}

// Publishes the rules file written with `bytes`, as LoadRules reads it.
void PublishFile(ShareData& block, const QByteArray& bytes)
{
    // A failed QVERIFY returns from this helper only, so the caller's own checks then report what
    // went wrong.
    const QString path = RulesFilePath();
    QVERIFY(redirecttest::WriteBytes(path, bytes));
    PublishRuleNames(block, ReadTextFile(path));
}

} // namespace

class TestRulesBlock : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { redirecttest::SetUpConfig(); }
    void init() { redirecttest::ResetSettings(); }

    void readingSkipsCommentsBlanksAndOneLetterLines();
    void namesReachTheBlockAsUtf16WithTerminator();
    void onlyTheFirst128NamesArePassedOn();
    void nameLengthLimit_data();
    void nameLengthLimit();
    void missingFileGivesCountZero();
    void emptiedListKeepsOldEntryBytes();
    void onlyTheRulesFieldsAreWritten();
    void switches_data();
    void switches();
    void formattedTextStartsEveryNameWithCrLf();
};

void TestRulesBlock::readingSkipsCommentsBlanksAndOneLetterLines()
{
    auto block = FilledBlock();
    // "# the browsers" is a comment, the empty line is blank and "x" has one letter, so only
    // firefox.exe, trimmed of its spaces and tab, and chrome.exe reach slots 0 and 1, each with
    // inUse set to 1.
    PublishFile(*block, "# the browsers\r\n\r\nx\r\n  firefox.exe \t\r\nchrome.exe\r\n");
    QCOMPARE(block->ruleCount, 2);
    QCOMPARE(SlotName(*block, 0), QStringLiteral("firefox.exe"));
    QCOMPARE(SlotName(*block, 1), QStringLiteral("chrome.exe"));
    QCOMPARE(block->rules[0].inUse, std::uint8_t(1));
    QCOMPARE(block->rules[1].inUse, std::uint8_t(1));
    // Slots past the count are not touched.
    QCOMPARE(block->rules[2].inUse, std::uint8_t(kFill));
}

void TestRulesBlock::namesReachTheBlockAsUtf16WithTerminator()
{
    auto block = FilledBlock();
    // A byte-order mark makes the file's encoding certain.
    PublishFile(*block, QByteArray("\xEF\xBB\xBF") + QString::fromUtf8("caf\xC3\xA9-\xE6\xB5\x8F.exe\n").toUtf8());
    QCOMPARE(block->ruleCount, 1);
    // Built from the same UTF-8 bytes as the file, so the checks below are about how each
    // character is laid out, not which character it is.
    const QString expected = QString::fromUtf8("caf\xC3\xA9-\xE6\xB5\x8F.exe");
    // Slot 0's name starts right at the rules offset; each UTF-16 unit is stored low byte first,
    // so unit i sits at bytes 2i and 2i+1.
    const unsigned char* name = Bytes(*block) + offsetof(ShareData, rules);
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(name[2 * i], static_cast<unsigned char>(expected.at(i).unicode() & 0xFF));
        QCOMPARE(name[2 * i + 1], static_cast<unsigned char>(expected.at(i).unicode() >> 8));
    }
    QCOMPARE(name[2 * expected.size()], static_cast<unsigned char>(0));
    QCOMPARE(name[2 * expected.size() + 1], static_cast<unsigned char>(0));
    // Beyond the terminator the old bytes stay.
    QCOMPARE(name[2 * expected.size() + 2], kFill);
    // Byte 256 lies just past the 256-byte name field and is the slot's inUse flag, set to 1; byte
    // 257 after it is not written.
    QCOMPARE(name[256], static_cast<unsigned char>(1));
    QCOMPARE(name[257], kFill);
}

void TestRulesBlock::onlyTheFirst128NamesArePassedOn()
{
    QByteArray file;
    // 130 names, each valid, so only the limit on slots can drop program128.exe and
    // program129.exe.
    for (int i = 0; i < 130; ++i)
        file += QStringLiteral("program%1.exe\r\n").arg(i).toLatin1();
    auto block = FilledBlock();
    PublishFile(*block, file);
    QCOMPARE(block->ruleCount, 128);
    QCOMPARE(SlotName(*block, 0), QStringLiteral("program0.exe"));
    QCOMPARE(SlotName(*block, 127), QStringLiteral("program127.exe"));
}

void TestRulesBlock::nameLengthLimit_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("published");
    QTest::newRow("127 characters fit with the terminator") << 127 << true;
    QTest::newRow("128 characters leave no room") << 128 << false;
    QTest::newRow("far too long") << 600 << false;
}

void TestRulesBlock::nameLengthLimit()
{
    QFETCH(int, length);
    QFETCH(bool, published);
    // The name is length minus 4 letters n followed by ".exe", so length is the full count: 127
    // gives 123 n's and ".exe".
    const QString longName = QString(length - 4, QLatin1Char('n')) + QStringLiteral(".exe");
    auto block = FilledBlock();
    PublishFile(*block, "a.exe\n" + longName.toLatin1() + "\nb.exe\n");
    // A name too long for a slot is skipped whole, not cut short, and the names after it move up:
    // b.exe lands in slot 1.
    if (!published) {
        QCOMPARE(block->ruleCount, 2);
        QCOMPARE(SlotName(*block, 0), QStringLiteral("a.exe"));
        QCOMPARE(SlotName(*block, 1), QStringLiteral("b.exe"));
        return;
    }
    QCOMPARE(block->ruleCount, 3);
    QCOMPARE(SlotName(*block, 1), longName);
    // The terminator fills the last two bytes of the 256-byte name field.
    const unsigned char* slot = Bytes(*block) + offsetof(ShareData, rules) + sizeof(contract::RuleSlot);
    // With 127 units the name fills bytes 0 to 253, so the "e" ending ".exe" is the low byte at
    // 252 and its zero high byte is 253, right before the terminator.
    QCOMPARE(slot[254], static_cast<unsigned char>(0));
    QCOMPARE(slot[255], static_cast<unsigned char>(0));
    QCOMPARE(slot[253], static_cast<unsigned char>(0));
    QCOMPARE(slot[252], static_cast<unsigned char>('e'));
    QCOMPARE(slot[256], static_cast<unsigned char>(1));
}

void TestRulesBlock::missingFileGivesCountZero()
{
    QFile::remove(RulesFilePath());
    auto block = FilledBlock();
    // ReadTextFile on a missing path goes straight to the publisher, which must set the count to 0
    // and leave slot 0 untouched.
    PublishRuleNames(*block, ReadTextFile(RulesFilePath()));
    QCOMPARE(block->ruleCount, 0);
    QCOMPARE(block->rules[0].inUse, std::uint8_t(kFill));
}

void TestRulesBlock::emptiedListKeepsOldEntryBytes()
{
    auto block = FilledBlock();
    // The leading CR LF gives a blank first line, as FormatRuleNames writes it, and the last name
    // counts without a line end.
    PublishFile(*block, "\r\nlonger-name.exe\r\nb.exe");
    QCOMPARE(block->ruleCount, 2);
    PublishFile(*block, "\r\nab.exe");
    QCOMPARE(block->ruleCount, 1);
    QCOMPARE(SlotName(*block, 0), QStringLiteral("ab.exe"));
    // The rest of the longer name is still there behind the terminator.
    QCOMPARE(block->rules[0].name[6], std::uint16_t(0));
    QCOMPARE(block->rules[0].name[7], std::uint16_t('n'));
    // An empty file only sets the count to 0: both old names and slot 1's inUse flag stay, so a
    // reader must go by ruleCount and not by the slots.
    PublishFile(*block, "");
    QCOMPARE(block->ruleCount, 0);
    QCOMPARE(SlotName(*block, 0), QStringLiteral("ab.exe"));
    QCOMPARE(SlotName(*block, 1), QStringLiteral("b.exe"));
    QCOMPARE(block->rules[1].inUse, std::uint8_t(1));
}

void TestRulesBlock::onlyTheRulesFieldsAreWritten()
{
    auto block = FilledBlock();
    PublishFile(*block, "a.exe\n");
    PublishRedirectOptions(*block, g_settings);
    // Written: switches at 2, 3, 4, 244, 245; the count at 248; slot 0.
    const std::size_t slot0 = offsetof(ShareData, rules);
    for (std::size_t offset = 0; offset < sizeof(ShareData); ++offset) {
        const bool written = offset == 2 || offset == 3 || offset == 4 || offset == 244 || offset == 245
            || (offset >= 248 && offset < 252) || (offset >= slot0 && offset < slot0 + 12) || offset == slot0 + 256;
        // Any other byte that lost kFill means a publisher wrote outside its fields, and the
        // failure names that offset.
        if (!written && Bytes(*block)[offset] != kFill)
            QFAIL(qPrintable(QStringLiteral("byte %1 was written").arg(offset)));
    }
}

void TestRulesBlock::switches_data()
{
    QTest::addColumn<QStringList>("store"); // key=value pairs
    QTest::addColumn<QList<int>>("expected"); // enc, dns, udp, tcp, all

    // Expected values run encryptData, redirectDns, redirectUdp, redirectTcp, redirectAllApps; an
    // unset or empty value gives the defaults 1, 1, 0, 1, 0.
    QTest::newRow("empty store") << QStringList() << QList<int> { 1, 1, 0, 1, 0 };
    QTest::newRow("empty values") << QStringList {
        "encryptdata=", "redirectdns=", "redirectudp=", "redirecttcp=", "redirectallapp="
    } << QList<int> { 1, 1, 0, 1, 0 };
    QTest::newRow("all off") << QStringList { "encryptdata=0", "redirectdns=0", "redirectudp=0", "redirecttcp=0",
        "redirectallapp=0" } << QList<int> { 0, 0, 0, 0, 0 };
    QTest::newRow("all on") << QStringList { "encryptdata=1", "redirectdns=1", "redirectudp=1", "redirecttcp=1",
        "redirectallapp=1" } << QList<int> { 1, 1, 1, 1, 1 };
    // A value that is not a number counts as 0, not as the default: encryptdata=on turns
    // encryption off, while the unset dns keeps its default 1.
    QTest::newRow("a word reads as off") << QStringList { "redirecttcp=yes", "encryptdata=on", "redirectallapp=yes" }
                                         << QList<int> { 0, 1, 0, 0, 0 };
    // Any nonzero number, negative too, counts as on; encryption, dns and tcp are unset and keep
    // their default 1, so all five end up on.
    QTest::newRow("any other number is on")
        << QStringList { "redirectudp=2", "redirectallapp=-1" } << QList<int> { 1, 1, 1, 1, 1 };
}

void TestRulesBlock::switches()
{
    QFETCH(QStringList, store);
    QFETCH(QList<int>, expected);
    for (const QString& pair : store) {
        const int equals = pair.indexOf(QLatin1Char('='));
        // Split at the first "="; SetByName gets the text after it, even when that is empty.
        g_settings.SetByName(pair.left(equals), pair.mid(equals + 1));
    }
    auto block = FilledBlock();
    PublishRedirectOptions(*block, g_settings);
    QCOMPARE(int(block->encryptData), expected.at(0));
    QCOMPARE(int(block->redirectDns), expected.at(1));
    QCOMPARE(int(block->redirectUdp), expected.at(2));
    QCOMPARE(int(block->redirectTcp), expected.at(3));
    QCOMPARE(int(block->redirectAllApps), expected.at(4));
}

void TestRulesBlock::formattedTextStartsEveryNameWithCrLf()
{
    // Each name is preceded by CR LF, so the text starts with a line break and has none at its
    // end; an empty list gives an empty string.
    QCOMPARE(FormatRuleNames({ "b.exe", "a.exe" }), QStringLiteral("\r\nb.exe\r\na.exe"));
    QCOMPARE(FormatRuleNames({}), QString());
    // What is written reads back the same.
    QCOMPARE(ParseRuleNames(FormatRuleNames({ "b.exe", "a.exe" })), (QStringList { "b.exe", "a.exe" }));
}

QTEST_GUILESS_MAIN(TestRulesBlock)
#include "test_rulesblock.moc"
