#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

// The outline of a user's message: a rounded rectangle with corners of radius 10 filling the
// given rectangle.
struct BubbleShape {
    bool isUser = true;

    QPainterPath path(const QRectF& rect) const;
};

// The plain grey of the chat's dots.
QColor chatGrey();
// That grey at 20 % opacity: the fill of bubbles and file chips.
QColor bubbleFillColor();
