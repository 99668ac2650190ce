#include "serverrowdelegate.h"

#include "programfolder.h"
#include "serverlistmodel.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionProgressBar>

namespace {

QString ButtonSheet(const QString& picture, const QString& hoverPicture)
{
    return QStringLiteral("QPushButton{border: 0px;background: white;}"
                          "QPushButton{image: %1}"
                          "QPushButton:hover{image: %2}")
        .arg(StyleSheetUrl(picture), StyleSheetUrl(hoverPicture));
}

// The widgets a row once had, never shown: the style draws them exactly as
// it drew those, with their own state filled in the same way.
class StandInBar : public QProgressBar {
public:
    using QProgressBar::initStyleOption;
    using QProgressBar::QProgressBar;
};

class StandInButton : public QPushButton {
public:
    using QPushButton::initStyleOption;
    using QPushButton::QPushButton;
};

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

ServerRowDelegate::ServerRowDelegate(QAbstractItemView* view, int barColumn, int buttonColumn)
    : QStyledItemDelegate(view)
    , view_(view)
    , barColumn_(barColumn)
    , buttonColumn_(buttonColumn)
{
    // Inside the view, so that the style sheet's rules for bars and buttons
    // in a tree view reach them.
    QWidget* viewport = view_->viewport();
    bar_ = new StandInBar(viewport);
    connectButton_ = new StandInButton(viewport);
    connectButton_->setStyleSheet(ConnectButtonSheet());
    disconnectButton_ = new StandInButton(viewport);
    disconnectButton_->setStyleSheet(DisconnectButtonSheet());
    for (QWidget* standIn : { static_cast<QWidget*>(bar_), static_cast<QWidget*>(connectButton_),
             static_cast<QWidget*>(disconnectButton_) }) {
        standIn->setObjectName(QString()); // nothing to find by name
        standIn->hide();
        standIn->setFocusPolicy(Qt::NoFocus);
    }
}

void ServerRowDelegate::SetMouseCell(const QModelIndex& index)
{
    MoveMark(mouseCell_, index);
}

void ServerRowDelegate::SetPressedButton(const QModelIndex& index)
{
    MoveMark(pressed_, index);
}

// Both the cell the mark leaves and the one it moves to are drawn again.
void ServerRowDelegate::MoveMark(QPersistentModelIndex& mark, const QModelIndex& index)
{
    if (index == mark)
        return;
    UpdateCell(mark);
    mark = index;
    UpdateCell(mark);
}

void ServerRowDelegate::UpdateCell(const QModelIndex& index) const
{
    if (index.isValid())
        view_->viewport()->update(view_->visualRect(index));
}

void ServerRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The cell as any cell first: the button's rounded corners let its
    // hover or selection colour through.
    QStyledItemDelegate::paint(painter, option, index);
    if (index.column() == barColumn_)
        PaintBar(painter, option, index);
    else if (index.column() == buttonColumn_)
        PaintButton(painter, option, index);
}

void ServerRowDelegate::PaintBar(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const BarState state = index.data(ServerListModel::BarRole).value<BarState>();
    auto* bar = static_cast<StandInBar*>(bar_);
    bar->setRange(state.minimum, state.maximum);
    bar->setValue(state.value);
    QStyleOptionProgressBar bar_option;
    bar->initStyleOption(&bar_option);
    bar_option.rect = QRect(QPoint(0, 0), option.rect.size());
    // A pressed button keeps the mouse to itself until it is released.
    if (index == mouseCell_ && !pressed_.isValid())
        bar_option.state |= QStyle::State_MouseOver;

    painter->save();
    painter->translate(option.rect.topLeft());
    painter->setFont(bar->font());
    bar->style()->drawControl(QStyle::CE_ProgressBar, &bar_option, painter, bar);
    painter->restore();
}

void ServerRowDelegate::PaintButton(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool connected = index.data(ServerListModel::ConnectedRole).toBool();
    auto* button = static_cast<StandInButton*>(connected ? disconnectButton_ : connectButton_);
    QStyleOptionButton button_option;
    button->initStyleOption(&button_option);
    button_option.rect = QRect(QPoint(0, 0), option.rect.size());
    // A pressed button counts as under the mouse until it is released, and
    // is drawn down while the mouse is over it.
    if (pressed_.isValid() ? index == pressed_ : index == mouseCell_)
        button_option.state |= QStyle::State_MouseOver;
    if (index == pressed_ && index == mouseCell_) {
        button_option.state |= QStyle::State_Sunken;
        button_option.state &= ~QStyle::State_Raised;
    }

    painter->save();
    painter->translate(option.rect.topLeft());
    painter->setFont(button->font());
    button->style()->drawControl(QStyle::CE_PushButton, &button_option, painter, button);
    painter->restore();
}
