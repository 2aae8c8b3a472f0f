/*
 * Works on the edges of rectangles: QRectF holds an origin and a size, so the functions derive
 * right and bottom by addition, compare or round the edges, and subtract to get a size again. No
 * function keeps state, and intersectionArea() builds on intersection().
 */
#include "OCRGeometry.h"

#include <algorithm>
#include <cmath>

namespace OCRGeometry {

QRectF integral(const QRectF& rect)
{
    // Rounds each edge, not the size: left 1.8 and width 1.4 end at 3.2, giving edges 1 and 4,
    // where rounding the width up to 2 would stop at 3.
    const double left = std::floor(rect.left());
    const double top = std::floor(rect.top());
    const double right = std::ceil(rect.left() + rect.width());
    const double bottom = std::ceil(rect.top() + rect.height());
    return QRectF(left, top, right - left, bottom - top);
}

QRectF clamped(const QRectF& rect, double width, double height)
{
    const double x0 = std::max(0.0, std::min(width, rect.left()));
    const double y0 = std::max(0.0, std::min(height, rect.top()));
    const double x1 = std::min(width, rect.left() + rect.width());
    const double y1 = std::min(height, rect.top() + rect.height());
    // The inner max keeps the size from going negative: with width 100, a rectangle from -20 to
    // -10 has x0 = 0 and x1 = -10, giving width 0.
    return QRectF(x0, y0, std::max(x0, x1) - x0, std::max(y0, y1) - y0);
}

std::optional<QRectF> intersection(const QRectF& a, const QRectF& b)
{
    const double left = std::max(a.left(), b.left());
    const double top = std::max(a.top(), b.top());
    const double right = std::min(a.left() + a.width(), b.left() + b.width());
    const double bottom = std::min(a.top() + a.height(), b.top() + b.height());
    // Rectangles that only touch pass this test and yield a zero-sized rectangle, not an absent
    // one.
    if (right < left || bottom < top)
        return std::nullopt;
    return QRectF(left, top, right - left, bottom - top);
}

double intersectionArea(const QRectF& a, const QRectF& b)
{
    const auto common = intersection(a, b);
    return common ? common->width() * common->height() : 0.0;
}

QRectF united(const std::optional<QRectF>& a, const QRectF& b)
{
    if (!a)
        return b;
    const double left = std::min(a->left(), b.left());
    const double top = std::min(a->top(), b.top());
    const double right = std::max(a->left() + a->width(), b.left() + b.width());
    const double bottom = std::max(a->top() + a->height(), b.top() + b.height());
    return QRectF(left, top, right - left, bottom - top);
}

}  // namespace OCRGeometry
