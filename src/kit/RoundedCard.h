#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

class QPainter;

// Fills `rect` as a rounded rectangle (antialiased) in `colour`.
void fillRoundedRect(QPainter& painter, const QRectF& rect, qreal radius, const QColor& colour);

// A widget drawn as a rounded card in `Color::cardBackground()`, read at paint time so it follows
// the appearance; its children lie on top.
class RoundedCard : public QWidget {
public:
    explicit RoundedCard(qreal radius, QWidget* parent = nullptr) : QWidget(parent), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal radius_;
};
