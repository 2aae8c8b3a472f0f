#pragma once

#include "rendering/HistoryItemView.h"
#include "rendering/SnipHistory.h"

#include <QAbstractScrollArea>

#include <functional>
#include <vector>

// The scrolling list of date sections: each section's title above its rows. Rows are laid out
// once per change of the sections but painted, hit-tested and given thumbnails only while they
// are in view, so a history of thousands of snips scrolls as lightly as a short one.
class HistorySectionList : public QAbstractScrollArea {
    Q_OBJECT
public:
    using ItemAction = std::function<void(const HistoryItem&)>;

    HistorySectionList(ItemAction onTap, ItemAction onDelete, QWidget* parent = nullptr);

    void setSections(const QList<HistorySection>& sections);

    static constexpr int outerInset = 16;    // leading, trailing and bottom
    static constexpr int sectionSpacing = 10;
    static constexpr int rowSpacing = 5;
    static constexpr int titleInset = 5;

    // Where the row of `id` lies in the viewport (empty when there is none).
    QRect rowRect(const QString& id) const;
    int rowCount() const { return int(rows_.size()); }
    QStringList titles() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct Title {
        QString text;
        std::size_t firstRow = 0;
        std::size_t rowCount = 0;
        int y = 0;
    };
    struct Row {
        HistoryItemView view;
        int y = 0;
    };

    void relayout();
    int rowAt(const QPoint& viewportPos) const;
    QRect rowContentRect(int index) const;  // in content coordinates
    void setHovered(int index);

    std::shared_ptr<const HistoryItemActions> actions_;
    std::vector<Title> titles_;
    std::vector<Row> rows_;
    int contentHeight_ = 0;
    int hovered_ = -1;
    int pressed_ = -1;
};
