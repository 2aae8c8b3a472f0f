#pragma once

#include "rendering/ColorScheme.h"
#include "rendering/SnipHistory.h"

#include <QRectF>

#include <functional>
#include <memory>

class QPainter;
class QPalette;

// What a tap or a deletion of a row does with the row's item; one set serves every row of a list.
struct HistoryItemActions {
    std::function<void(const HistoryItem&)> onTap;
    std::function<void(const HistoryItem&)> onDelete;
};

// One row of the snip history: the snip's LaTeX thumbnail on a rounded card, a placeholder of
// the thumbnail's size while it is made, or its preview text (two lines at most) when it could
// not be made. Rows are painted by the section list, which
// keeps one of these per item.
class HistoryItemView {
public:
    HistoryItemView(HistoryItem item, std::shared_ptr<const HistoryItemActions> actions);

    static constexpr int height = 60;
    static constexpr int contentInset = 14;
    static constexpr qreal cornerRadius = 16;
    static constexpr qreal hoverScale = 1.007;

    const HistoryItem& item() const { return item_; }

    // The item's id, "-", and "dark" or "light".
    QString thumbnailKey(ColorScheme scheme) const;
    // Asks the shared thumbnail store for this row's thumbnail in the appearance.
    void requestThumbnail(ColorScheme scheme) const;

    void tap() const;
    void remove() const;

    // Draws the card into `card` (the row's rectangle before the hover scale).
    void paint(QPainter& painter, const QRectF& card, ColorScheme scheme, const QPalette& palette) const;

    bool isHovering = false;

private:
    HistoryItem item_;
    // Shared: a copy of the row keeps them alive while they run.
    std::shared_ptr<const HistoryItemActions> actions_;
};
