/*
 * Keeps real progress bars and push buttons only over the server rows now on screen, so a list of
 * thousands of rows needs about one screen's worth of widgets. Rebind works out the visible rows.
 * Slots whose row is still visible keep that row. Free or new slots are bound to the other visible
 * rows, the rest are hidden, and every bound slot is moved over its row. Each row's bar and look
 * come from its ServerRecord, so widgets can be reused. Every button stores its row's address in a
 * dynamic property, so one shared click slot can find the row through RowOfButton.
 */
#include "serverrows.h"

#include "programfolder.h"
#include "serverrecord.h"

#include <QEvent>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>

namespace {

QString ButtonSheet(const QString& picture, const QString& hoverPicture)
{
    return QStringLiteral("QPushButton{border: 0px;background: white;}"
                          "QPushButton{image: %1}"
                          "QPushButton:hover{image: %2}")
        .arg(StyleSheetUrl(picture), StyleSheetUrl(hoverPicture));
}

} // namespace

QString ConnectButtonSheet()
{
    return ButtonSheet(QStringLiteral("data/images/buttons/list_connect.png"),
        QStringLiteral("data/images/buttons/list_connect_hover.png"));
}

QString DisconnectButtonSheet()
{
    return ButtonSheet(QStringLiteral("data/images/buttons/list_disconnected.png"),
        QStringLiteral("data/images/buttons/list_disconnected_hover.png"));
}

// The property name RowValue's results are stored under and RowOfButton reads back; both sides
// must use this same name, or a click finds no row.
const char kRowProperty[] = "mardle-tarnwick";

namespace {

// Logical header indices of the columns the bar and the button cover; Place takes each widget's x
// position and width from these sections.
constexpr int kBarColumn = 2;
constexpr int kButtonColumn = 3;
// A bound on the rows one screen can show, against a degenerate geometry.
constexpr int kMaxVisibleRows = 1000;

// The item's address as a qulonglong inside a QVariant; a null row gives 0, which RowOfButton
// turns back into null.
QVariant RowValue(const QTreeWidgetItem* row)
{
    return QVariant::fromValue(static_cast<qulonglong>(reinterpret_cast<quintptr>(row)));
}

} // namespace

ServerRows::ServerRows(QTreeWidget* tree, QObject* receiver, const char* clickSlot)
    : QObject(tree)
    , tree_(tree)
    , receiver_(receiver)
    , clickSlot_(clickSlot)
{
    // Where the rows on screen may have changed. Geometry changes rebind at
    // once, so no row on screen is ever painted without its widgets.
    connect(tree_->verticalScrollBar(), &QScrollBar::valueChanged, this, &ServerRows::Rebind);
    connect(tree_->horizontalScrollBar(), &QScrollBar::valueChanged, this, &ServerRows::Rebind);
    QHeaderView* header = tree_->header();
    connect(header, &QHeaderView::sectionResized, this, &ServerRows::Rebind);
    connect(header, &QHeaderView::sectionMoved, this, &ServerRows::Rebind);
    connect(header, &QHeaderView::geometriesChanged, this, &ServerRows::Rebind);
    // Resize and Show events of the viewport also rebind, through eventFilter.
    tree_->viewport()->installEventFilter(this);

    // Sorting moves rows under the widgets: rebind before anything can be
    // clicked. Rows about to go may be deleted: let go of them first.
    QAbstractItemModel* model = tree_->model();
    connect(model, &QAbstractItemModel::layoutChanged, this, &ServerRows::Rebind);
    connect(model, &QAbstractItemModel::rowsMoved, this, &ServerRows::Rebind);
    // Every slot lets go of its row before items can be deleted, so no slot keeps a pointer to a
    // deleted item; the rebind after that waits for the event loop.
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &ServerRows::ReleaseAll);
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &ServerRows::ReleaseAll);
    // Rows may arrive one by one: rebind once they are all in.
    connect(model, &QAbstractItemModel::rowsInserted, this, &ServerRows::RebindSoon);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &ServerRows::RebindSoon);
    connect(model, &QAbstractItemModel::modelReset, this, &ServerRows::RebindSoon);
}

bool ServerRows::eventFilter(QObject* watched, QEvent* event)
{
    // The filter only watches: every event is still passed on.
    if (watched == tree_->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        Rebind();
    return QObject::eventFilter(watched, event);
}

void ServerRows::RebindSoon()
{
    // Many calls in one pass of the event loop queue a single zero-delay timer; for example, 500
    // rowsInserted signals cause one rebind. A direct Rebind in the meantime clears the flag, so
    // the timer then does nothing.
    if (rebindQueued_)
        return;
    rebindQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        if (rebindQueued_)
            Rebind();
    });
}

QVector<QTreeWidgetItem*> ServerRows::VisibleRows() const
{
    QVector<QTreeWidgetItem*> rows;
    // The row at the top edge, found through any column shown there.
    const QHeaderView* header = tree_->header();
    QTreeWidgetItem* row = nullptr;
    // Sections are tried in visual order, and only the first shown one with a nonzero width is
    // probed at the top edge. The break ends the search even if that probe finds no row, and then
    // the result is empty.
    for (int visual = 0; visual < header->count() && !row; ++visual) {
        const int logical = header->logicalIndex(visual);
        if (header->isSectionHidden(logical) || header->sectionSize(logical) <= 0)
            continue;
        row = tree_->itemAt(QPoint(header->sectionViewportPosition(logical), 0));
        break;
    }
    const int bottom = tree_->viewport()->height();
    // Follows itemBelow until a row's top reaches the viewport's height, so a row cut off at the
    // bottom still counts.
    for (; row && rows.size() < kMaxVisibleRows; row = tree_->itemBelow(row)) {
        if (tree_->visualItemRect(row).top() >= bottom)
            break;
        rows.append(row);
    }
    return rows;
}

void ServerRows::Rebind()
{
    // Cleared first, so a timer already queued by RebindSoon skips its now-redundant rebind.
    rebindQueued_ = false;
    // Nothing is on screen, and a tree being destroyed hides itself before
    // anything else: it must not be asked about its rows then. Showing the
    // tree rebinds.
    if (!tree_->isVisible())
        return;
    const QVector<QTreeWidgetItem*> visible = VisibleRows();

    // Slots whose row is still on screen keep it; the others are free.
    QVector<int> freeSlots;
    QHash<const QTreeWidgetItem*, int> kept;
    // visible.contains is a linear search, so this costs slots times visible rows; both are
    // bounded by what one screen shows.
    for (int i = 0; i < slots_.size(); ++i) {
        if (slots_[i].row && visible.contains(slots_[i].row))
            kept.insert(slots_[i].row, i);
        else
            freeSlots.append(i);
    }
    // Rebuilt from the kept slots alone, so rows that left the screen drop out of the map.
    slotOfRow_ = kept;

    for (QTreeWidgetItem* row : visible) {
        const ServerRecord* record = RecordOf(row);
        // Rows with no record get no widgets, and rows already kept keep their slot without being
        // bound again.
        if (!record || slotOfRow_.contains(row))
            continue;
        // Free slots are reused first, lowest index first. A new bar and button are made only when
        // none are left, so the pool grows to the most rows ever on screen at once and never
        // shrinks.
        const int index = freeSlots.isEmpty() ? NewSlot() : freeSlots.takeFirst();
        Bind(slots_[index], row, *record);
        slotOfRow_.insert(row, index);
    }
    for (int index : freeSlots)
        Release(slots_[index]);
    // Every bound slot is moved, kept ones included, because scrolling shifts rows that stay in
    // their slots.
    for (int index : qAsConst(slotOfRow_))
        Place(slots_[index]);
}

int ServerRows::NewSlot()
{
    Slot slot;
    QWidget* viewport = tree_->viewport();
    // Children of the viewport, so their geometry is in the same coordinates as visualItemRect.
    slot.bar = new QProgressBar(viewport);
    slot.button = new QPushButton(viewport);
    slot.button->setStyleSheet(ConnectButtonSheet());
    slot.button->setProperty(kRowProperty, RowValue(nullptr));
    // Connected once, when the slot is made, using the old-style signature string. Without a
    // receiver or a slot name, clicks go nowhere.
    if (receiver_ && !clickSlot_.isEmpty())
        connect(slot.button.data(), SIGNAL(clicked()), receiver_, clickSlot_.constData());
    slots_.append(slot);
    return slots_.size() - 1;
}

void ServerRows::Bind(Slot& slot, QTreeWidgetItem* row, const ServerRecord& record)
{
    // A button that changes rows must not keep the keyboard focus: a key
    // press would then act on a server the user never chose.
    if (slot.button && slot.button->hasFocus())
        tree_->setFocus();
    // The bar, the button's row property and its look all come from the new row's record, so a
    // reused slot shows nothing of its previous row.
    slot.row = row;
    if (slot.bar)
        ShowBar(slot.bar, record);
    if (slot.button)
        slot.button->setProperty(kRowProperty, RowValue(row));
    ShowLook(slot, record.isConnected);
}

void ServerRows::Place(Slot& slot)
{
    const QHeaderView* header = tree_->header();
    const QRect rowRect = tree_->visualItemRect(slot.row);
    auto place = [&](QWidget* widget, int column) {
        if (!widget)
            return;
        // A hidden or zero-width column, or a row with an empty rect, hides the widget instead of
        // placing it.
        if (header->isSectionHidden(column) || header->sectionSize(column) <= 0 || rowRect.isEmpty()) {
            widget->hide();
            return;
        }
        // For example, a section at viewport x 395 with width 100, and a row with top 60 and
        // height 30, give the widget the rectangle (395, 60, 100, 30).
        widget->setGeometry(
            header->sectionViewportPosition(column), rowRect.top(), header->sectionSize(column), rowRect.height());
        widget->show();
    };
    place(slot.bar, kBarColumn);
    place(slot.button, kButtonColumn);
}

void ServerRows::Release(Slot& slot)
{
    // Focus goes back to the tree before the button hides, for the same reason as in Bind.
    if (slot.button && slot.button->hasFocus())
        tree_->setFocus();
    slot.row = nullptr;
    if (slot.bar)
        slot.bar->hide();
    if (slot.button) {
        slot.button->hide();
        // Reset to null, so a click delivered later finds no row.
        slot.button->setProperty(kRowProperty, RowValue(nullptr));
    }
}

void ServerRows::ReleaseAll()
{
    slotOfRow_.clear();
    for (Slot& slot : slots_)
        Release(slot);
    RebindSoon();
}

void ServerRows::ShowBar(QProgressBar* bar, const ServerRecord& record)
{
    bar->setRange(record.barMinimum, record.barMaximum);
    bar->setValue(record.barValue);
}

void ServerRows::ShowLook(Slot& slot, bool connected)
{
    // The style sheet is set only when the look changes, and disconnectLook records which look is
    // applied. A new slot starts as false, which matches the connect sheet NewSlot gives it.
    if (!slot.button || slot.disconnectLook == connected)
        return;
    slot.button->setStyleSheet(connected ? DisconnectButtonSheet() : ConnectButtonSheet());
    slot.disconnectLook = connected;
}

void ServerRows::SetBar(QTreeWidgetItem* row, int minimum, int maximum, int value)
{
    ServerRecord* record = RecordOf(row);
    if (!record)
        return;
    record->barMinimum = minimum;
    // For example, minimum 0, maximum -5 and value 7 store the range 0..0 with value 0: the
    // maximum is raised to the minimum, then the value is clamped into the range.
    record->barMaximum = qMax(minimum, maximum);
    record->barValue = qBound(record->barMinimum, value, record->barMaximum);
    // Only a row on screen has a bar; any other row shows the stored values when it is next bound.
    if (QProgressBar* bar = BarOf(row))
        ShowBar(bar, *record);
}

void ServerRows::SetConnectedLook(QTreeWidgetItem* row, bool connected)
{
    ServerRecord* record = RecordOf(row);
    if (!record)
        return;
    record->isConnected = connected;
    const auto found = slotOfRow_.constFind(row);
    // The record is updated even when the row has no slot, so Bind later applies the right look.
    if (found != slotOfRow_.constEnd())
        ShowLook(slots_[*found], connected);
}

QProgressBar* ServerRows::BarOf(QTreeWidgetItem* row) const
{
    const auto found = slotOfRow_.constFind(row);
    // Null while the row has no slot: off screen, without a record, or before the first rebind.
    return found == slotOfRow_.constEnd() ? nullptr : slots_.at(*found).bar.data();
}

QPushButton* ServerRows::ButtonOf(QTreeWidgetItem* row) const
{
    const auto found = slotOfRow_.constFind(row);
    return found == slotOfRow_.constEnd() ? nullptr : slots_.at(*found).button.data();
}

QTreeWidgetItem* RowOfButton(const QObject* button)
{
    if (!button)
        return nullptr;
    // A button without the property gives an invalid QVariant, which converts to 0 and so to null.
    // The address is cast back without checking that the item still exists.
    const quintptr address = static_cast<quintptr>(button->property(kRowProperty).toULongLong());
    return reinterpret_cast<QTreeWidgetItem*>(address);
}
