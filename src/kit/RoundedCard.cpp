/*
 * Fills a rounded path between save and restore, so a caller's painter keeps its settings; the
 * card fills its whole rectangle this way.
 */
#include "kit/RoundedCard.h"

#include "kit/Palette.h"

#include <QPainter>
#include <QPainterPath>

void fillRoundedRect(QPainter& painter, const QRectF& rect, qreal radius, const QColor& colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, colour);
    painter.restore();
}

void RoundedCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    fillRoundedRect(painter, QRectF(rect()), radius_, Color::cardBackground());
}
