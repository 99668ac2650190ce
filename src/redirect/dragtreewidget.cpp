/*
 * Decides which drags the program-list trees take and turns a drop into signals carrying its
 * addresses; reading the files is left to whoever listens. The sort state lives only in the
 * header: a click handled by CSortHeaderView emits sorted, which shows the indicator. IsSorted
 * reads that visibility, KeepSorted reapplies the header's column and order, and ForgetSort hides
 * it. TextRow supplies the row comparison these sorts use.
 */
#include "dragtreewidget.h"

#include "sortheaderview.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>

namespace {

bool IsDroppableList(const QUrl& url)
{
    if (QFileInfo(url.toLocalFile()).isDir())
        return false;
    return url.toString().right(3).toLower() == QLatin1String("xml");
}

} // namespace

bool TextRow::operator<(const QTreeWidgetItem& other) const
{
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    const QString mine = text(column);
    const QString theirs = other.text(column);
    const int folded = mine.compare(theirs, Qt::CaseInsensitive);
    // The case-insensitive comparison decides first, and code points decide only on a tie, so
    // "Chrome" sorts before "chrome" because 'C' is 0x43 and 'c' is 0x63.
    return folded != 0 ? folded < 0 : mine < theirs;
}

bool HasDroppableList(const QMimeData* data)
{
    if (!data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    for (const QUrl& url : urls) {
        if (IsDroppableList(url))
            return true;
    }
    return false;
}

void AnswerDragEnter(QDragEnterEvent* event)
{
    if (HasDroppableList(event->mimeData()))
        event->accept();
    else
        event->ignore();
}

void AnswerDragMove(QDragMoveEvent* event)
{
    // This accepts without testing anything, because Qt sends move events only for a drag the
    // widget accepted on entering, and the content test already ran there.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

CDragTreeWidget::CDragTreeWidget(QWidget* parent)
    : QTreeWidget(parent)
{
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // The tree takes the header as its child and deletes it with itself.
    auto* sortHeader = new CSortHeaderView(Qt::Horizontal);
    setHeader(sortHeader);
    // Rows are sorted only by a click on the header, which then says so.
    setSortingEnabled(false);
    sortHeader->setSortIndicatorShown(false);
    connect(sortHeader, &CSortHeaderView::sorted, this, [sortHeader] { sortHeader->setSortIndicatorShown(true); });
}

bool CDragTreeWidget::IsSorted() const
{
    return header()->isSortIndicatorShown();
}

void CDragTreeWidget::KeepSorted()
{
    if (IsSorted())
        sortItems(header()->sortIndicatorSection(), header()->sortIndicatorOrder());
}

void CDragTreeWidget::ForgetSort()
{
    header()->setSortIndicatorShown(false);
}

void CDragTreeWidget::dragEnterEvent(QDragEnterEvent* event)
{
    AnswerDragEnter(event);
}

void CDragTreeWidget::dragMoveEvent(QDragMoveEvent* event)
{
    AnswerDragMove(event);
}

void CDragTreeWidget::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    // Every address of the drop is announced, whether it passed the entry test or not.
    QStringList files;
    const QList<QUrl> urls = event->mimeData()->urls();
    for (const QUrl& url : urls) {
        const QString text = url.toString();
        emit itemEntered(text);
        files.append(text);
    }
    emit listEntered(files);
    event->accept();
}

void CDragTreeWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Space) {
        QTreeWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    const QList<QTreeWidgetItem*> selected = selectedItems();
    if (selected.isEmpty())
        return;
    // The first selected row decides for all of them: if it is ticked, every selected row is
    // unticked, otherwise every one is ticked. The key was accepted above, so the base class never
    // handles the space.
    const Qt::CheckState state = selected.first()->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked;
    for (QTreeWidgetItem* item : selected)
        item->setCheckState(0, state);
}
