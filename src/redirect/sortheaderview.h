// The header of CDragTreeWidget: a click on a column title sorts the rows by
// that column (descending first, then alternating), while a press on a
// section boundary still resizes the column.
#pragma once

#include <QHeaderView>

class CSortHeaderView : public QHeaderView {
    Q_OBJECT
public:
    explicit CSortHeaderView(Qt::Orientation orientation, QWidget* parent = nullptr);

    // The order of the last sort this header started.
    Qt::SortOrder sortOrder = Qt::DescendingOrder;

signals:
    // A click on a title sorted the tree by `column` in `order`.
    void sorted(int column, Qt::SortOrder order);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // QHeaderView shows another cursor only over a section boundary.
    bool IsOverTitle() const;
};
