// The rules file reader: the names of a rules text, their file form, and
// their copy into the rules section of the shared data block.
#include "fuzzsupport.h"

#include "rulesblock.h"
#include "rulesfile.h"

#include "contract/sharedata.h"

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the length limit, the rest is the file.
    const int maxLength = data[0] % 4 == 0 ? 0 : data[0];
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), int(size - 1));

    const QStringList names = ParseRuleNames(text, maxLength);
    for (const QString& name : names) {
        FUZZ_CHECK(name.size() >= 2);
        FUZZ_CHECK(name == name.trimmed());
        FUZZ_CHECK(!name.startsWith(QLatin1Char('#')));
        FUZZ_CHECK(maxLength == 0 || name.size() < maxLength);
    }
    // What the settings dialog writes reads back as the same list.
    FUZZ_CHECK(ParseRuleNames(FormatRuleNames(names)) == names);

    // The block, filled with a pattern first: the slots the client writes
    // hold the names, terminated inside their field.
    auto block = std::make_unique<contract::ShareData>();
    std::memset(block.get(), 0x5A, sizeof *block);
    PublishRuleNames(*block, text);
    const QStringList published = ParseRuleNames(text, int(contract::kRuleNameUnits));
    const int count = int(block->ruleCount);
    FUZZ_CHECK(count == std::min(published.size(), int(contract::kMaxRules)));
    for (int i = 0; i < count; ++i) {
        const contract::RuleSlot& slot = block->rules[i];
        FUZZ_CHECK(slot.inUse == 1);
        int length = 0;
        while (length < int(contract::kRuleNameUnits) && slot.name[length] != 0)
            ++length;
        FUZZ_CHECK(length < int(contract::kRuleNameUnits));
        const QString name = QString::fromUtf16(reinterpret_cast<const char16_t*>(slot.name), length);
        // A name with a NUL in it ends early in the slot; otherwise it is whole.
        FUZZ_CHECK(published.at(i).startsWith(name));
        FUZZ_CHECK(name.size() == published.at(i).size() || published.at(i).at(name.size()) == QChar(0));
    }
    return 0;
}
