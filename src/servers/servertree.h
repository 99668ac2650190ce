// Building the rows of the server tree and the country list beside it.
#pragma once

#include "flagicons.h"
#include "xmlarray.h"

class QComboBox;
class QTreeWidget;
class ServerItem;

// The look of the server tree: style sheet, selection, icon size, column
// titles and widths (wider figures column in debug mode). The header's
// class is the caller's choice: set it first.
void ConfigureServerTree(QTreeWidget* tree, bool debugMode);

class ServerTreeBuilder {
public:
    ServerTreeBuilder(QTreeWidget* tree, QComboBox* countryBox);

    // Replaces every row and every country: "Any Country" first, then one
    // row per entry in order (all added in one batch) and each new country
    // in order of first occurrence. The country list's signals are held
    // meanwhile, so the refill never counts as the user's choice.
    void Rebuild(const XmlEntryList& entries);

    // Appends one row, and its country when the list lacks it.
    void Append(const XmlEntry& entry);

    // One row for `entry`, not yet in the tree.
    ServerItem* BuildRow(const XmlEntry& entry);

private:
    QTreeWidget* tree_;
    QComboBox* countryBox_;
    FlagIcons flags_;
};
