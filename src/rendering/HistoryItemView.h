#pragma once

#include "rendering/ColorScheme.h"
#include "rendering/SnipHistory.h"

#include <QRectF>

#include <functional>

class QPainter;
class QPalette;

// One row of the snip history: the snip's LaTeX thumbnail on a rounded card, or its preview text
// (two lines at most) while no thumbnail exists. Rows are painted by the section list, which
// keeps one of these per item.
class HistoryItemView {
public:
    HistoryItemView(HistoryItem item, std::function<void()> onTap, std::function<void()> onDelete);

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
    std::function<void()> onTap_;
    std::function<void()> onDelete_;
};
