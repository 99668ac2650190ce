// The statistics block reader: whatever the service (or a stray writer)
// left in "brellon_stat", the client reads at most 512 entries, never past
// a name's 32 bytes, and keeps one row per program in the connections list.
#include "fuzzsupport.h"

#include "statsreader.h"

#include "contract/statblock.h"

#include <QSet>
#include <QTreeWidget>

#include <cstring>
#include <memory>

namespace {

void Fill(QTreeWidgetItem* row, const contract::TrafficCounters& counters)
{
    const QStringList texts = ProgramRowTexts(counters);
    FUZZ_CHECK(texts.size() == 4);
    for (int i = 0; i < texts.size(); ++i)
        row->setText(i + 1, texts.at(i));
}

void CheckSync(QTreeWidget* list, const ProgramStats& programs)
{
    SyncProgramRows(list, programs, Fill);
    QSet<QString> shown;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QString name = list->topLevelItem(i)->text(0);
        FUZZ_CHECK(programs.contains(name));
        FUZZ_CHECK(!shown.contains(name));
        shown.insert(name);
    }
    FUZZ_CHECK(shown.size() == programs.size());
}

ProgramStats ReadChecked(const contract::StatBlock& block)
{
    const std::size_t usable = contract::UsableProgramCount(block);
    FUZZ_CHECK(usable <= contract::kMaxPrograms);
    FUZZ_CHECK(usable == std::min<std::size_t>(block.programCount, contract::kMaxPrograms));
    for (std::size_t i = 0; i < usable; ++i)
        FUZZ_CHECK(contract::ProgramNameLength(block.programs[i]) <= contract::kProgramNameSize);
    const ProgramStats programs = ReadProgramStats(block);
    FUZZ_CHECK(std::size_t(programs.size()) <= usable);
    for (auto it = programs.cbegin(); it != programs.cend(); ++it) {
        FUZZ_CHECK(it.key().size() <= int(contract::kProgramNameSize));
        FUZZ_CHECK(!it.key().contains(QChar(0)));
    }
    FUZZ_CHECK(!RateText(ReadTotals(block)).isEmpty());
    return programs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::EnsureApplication();
    // Two ticks: the input fills the block, then its second half (if any)
    // overwrites the start of the block for the second reading.
    auto block = std::make_unique<contract::StatBlock>();
    std::memset(block.get(), 0, sizeof *block);
    const size_t first = std::min(size, sizeof *block);
    std::memcpy(block.get(), data, first);

    QTreeWidget list;
    list.setColumnCount(5);
    CheckSync(&list, ReadChecked(*block));

    if (size > first) {
        std::memcpy(block.get(), data + first, std::min(size - first, sizeof *block));
    } else if (size > 0) {
        // Short inputs: the second tick changes the count the way a writer
        // in the middle of an update would.
        block->programCount = data[size - 1] * 3u;
    }
    CheckSync(&list, ReadChecked(*block));
    return 0;
}
