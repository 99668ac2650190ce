/*
 * Sets up the server tree's columns and builds its rows from list entries, one ServerItem per
 * entry with its flag icon. It also keeps the country combo box listing "Any Country" first, then
 * each distinct country in the order first met. ConfigureServerTree prepares the tree, Rebuild
 * replaces every row and refills the box, and Append adds a single row, adding its country to the
 * box only if it is not already there.
 */
#include "servertree.h"

#include "serverrecord.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QSet>
#include <QSignalBlocker>
#include <QTreeWidget>

namespace {

// A column's untranslated title, its width in normal mode and its width in debug mode; the array's
// order is the column order.
struct Column {
    const char* title;
    int width;
    int debugWidth;
};

// The titles are only marked for translation here; they are translated under the same "MainWindow"
// context when the header is set.
const Column kColumns[] = {
    { QT_TRANSLATE_NOOP("MainWindow", "Country"), 100, 100 },
    { QT_TRANSLATE_NOOP("MainWindow", "Location / IP"), 295, 230 },
    { QT_TRANSLATE_NOOP("MainWindow", "Signal Strength"), 100, 80 },
    { QT_TRANSLATE_NOOP("MainWindow", "Connect"), 103, 103 },
    { QT_TRANSLATE_NOOP("MainWindow", "Connectivity"), 5, 75 },
};

QString AnyCountry()
{
    return QCoreApplication::translate("MainWindow", "Any Country");
}

} // namespace

void ConfigureServerTree(QTreeWidget* tree, bool debugMode)
{
    // The rule applies only to items of a tree whose object name is "proxyList".
    tree->setStyleSheet(QStringLiteral("QTreeView::item#proxyList{height:30px;font-size: 20px;}"));
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setIconSize(QSize(25, 18));
    tree->setSortingEnabled(false);
    // Every row has the same height; telling the view spares it measuring
    // each of thousands of rows.
    tree->setUniformRowHeights(true);

    QStringList titles;
    for (const Column& column : kColumns)
        titles << QCoreApplication::translate("MainWindow", column.title);
    tree->setColumnCount(titles.size());
    tree->setHeaderLabels(titles);
    // The figures column is 5 pixels wide outside debug mode: practically
    // hidden, which the header's default minimum would not allow.
    tree->header()->setMinimumSectionSize(1);
    for (int i = 0; i < titles.size(); ++i)
        tree->setColumnWidth(i, debugMode ? kColumns[i].debugWidth : kColumns[i].width);
}

ServerTreeBuilder::ServerTreeBuilder(QTreeWidget* tree, QComboBox* countryBox)
    : tree_(tree)
    , countryBox_(countryBox)
{
}

ServerItem* ServerTreeBuilder::BuildRow(const XmlEntry& entry)
{
    auto* row = new ServerItem(entry);
    // Entries without an "image" value get no icon; equal image values are looked up through
    // flags_.
    const QString image = entry.value(QStringLiteral("image"));
    if (!image.isEmpty())
        row->setIcon(0, flags_.For(image));
    return row;
}

void ServerTreeBuilder::Rebuild(const XmlEntryList& entries)
{
    // The old rows go first, so a reload never holds two lists at once.
    const bool updates = tree_->updatesEnabled();
    // Updates are turned off while clearing and adding rows, then put back as they were rather
    // than forced on.
    tree_->setUpdatesEnabled(false);
    tree_->clear();

    const QString countryKey = QStringLiteral("country");
    QList<QTreeWidgetItem*> rows;
    rows.reserve(entries.size());
    QStringList countries;
    // seen drops repeated countries while countries keeps the first-seen order.
    QSet<QString> seen;
    for (const XmlEntry& entry : entries) {
        rows.append(BuildRow(entry));
        const QString country = entry.value(countryKey);
        if (!seen.contains(country)) {
            seen.insert(country);
            countries.append(country);
        }
    }
    // One call adds all the rows, rather than one call per row.
    tree_->addTopLevelItems(rows);
    tree_->setUpdatesEnabled(updates);

    // Signals are blocked, so refilling the box and resetting it to "Any Country" trigger no
    // current-index handlers.
    const QSignalBlocker blocker(countryBox_);
    countryBox_->clear();
    countryBox_->addItem(AnyCountry());
    countryBox_->addItems(countries);
    countryBox_->setCurrentIndex(0);
}

void ServerTreeBuilder::Append(const XmlEntry& entry)
{
    tree_->addTopLevelItem(BuildRow(entry));
    const QString country = entry.value(QStringLiteral("country"));
    // An exact, case-sensitive match, so a country differing only in case gets its own entry at
    // the end of the box.
    if (countryBox_->findText(country, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
        const QSignalBlocker blocker(countryBox_);
        countryBox_->addItem(country);
    }
}
