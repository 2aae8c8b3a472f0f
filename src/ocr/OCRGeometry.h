#pragma once

#include <QRectF>

#include <optional>

// Rectangle operations of the local OCR engine, in image pixels with the origin at the top-left.
// They follow the plain geometric definitions (outward snapping, a missing intersection for
// disjoint rectangles, a union that starts from nothing) rather than QRectF's conventions,
// which ignore zero-sized rectangles in unions and intersections.
namespace OCRGeometry {

// The smallest rectangle with whole-number edges that contains `rect` (left and top rounded
// down, right and bottom rounded up).
QRectF integral(const QRectF& rect);

// Clamps `rect` into [0, width] x [0, height]; a rectangle outside keeps a zero size at the
// border. Not snapped.
QRectF clamped(const QRectF& rect, double width, double height);

// The common part of two rectangles, or nothing when they are disjoint.
std::optional<QRectF> intersection(const QRectF& a, const QRectF& b);

// width x height of the common part, 0 when they are disjoint.
double intersectionArea(const QRectF& a, const QRectF& b);

// The smallest rectangle containing both; `a` absent is the empty element.
QRectF united(const std::optional<QRectF>& a, const QRectF& b);

inline double midY(const QRectF& r) { return r.top() + r.height() / 2.0; }

}  // namespace OCRGeometry
