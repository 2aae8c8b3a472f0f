/*
 * Computes the bubble's outline and colours afresh on each call, deriving the fill from the opaque
 * dot grey.
 */
#include "chat/BubbleShape.h"

QPainterPath BubbleShape::path(const QRectF& rect) const
{
    QPainterPath outline;
    outline.addRoundedRect(rect, 10, 10);
    return outline;
}

QColor chatGrey() { return {142, 142, 147}; }

QColor bubbleFillColor()
{
    QColor grey = chatGrey();
    grey.setAlphaF(0.2f);
    return grey;
}
