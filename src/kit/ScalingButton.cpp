/*
 * Eases a button's scale with a property animation: a hover change starts it, it writes `scale`
 * through setScale, and each write asks for a repaint.
 */
#include "kit/ScalingButton.h"

#include <QPropertyAnimation>

ScalingButton::ScalingButton(int hoverAnimationMs, QWidget* parent)
    : QAbstractButton(parent), hoverAnimationMs_(hoverAnimationMs), animation_(new QPropertyAnimation(this, "scale", this))
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
}

void ScalingButton::setScale(qreal scale)
{
    scale_ = scale;
    update();
}

void ScalingButton::animateToTarget(int durationMs)
{
    animation_->stop();
    animation_->setDuration(durationMs);
    // Starting from the scale reached so far avoids a jump when the pointer leaves halfway
    // through.
    animation_->setStartValue(scale_);
    animation_->setEndValue(targetScale());
    animation_->start();
    update();
}

void ScalingButton::enterEvent(QEnterEvent* event)
{
    setHovering(true);
    QAbstractButton::enterEvent(event);
}

void ScalingButton::leaveEvent(QEvent* event)
{
    setHovering(false);
    QAbstractButton::leaveEvent(event);
}

void ScalingButton::setHovering(bool hovering)
{
    if (hovering == isHovering_)
        return;
    // Set before the animation starts, because targetScale() may depend on it.
    isHovering_ = hovering;
    animateToTarget(hoverAnimationMs_);
}
