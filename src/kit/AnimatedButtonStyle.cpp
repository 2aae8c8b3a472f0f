/*
 * Draws a button entirely from an event filter. Hover events set a flag, and a change of the
 * pressed state starts an animation that writes scale_ and asks for a repaint. A paint event then
 * goes to paint(), which reads the flag and the scale, in place of the button's own drawing. The
 * style is a child of its button, so it lives no longer than the button does.
 */
#include "kit/AnimatedButtonStyle.h"

#include "kit/Palette.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

AnimatedButtonStyle* AnimatedButtonStyle::apply(QAbstractButton* button)
{
    return new AnimatedButtonStyle(button);
}

AnimatedButtonStyle::AnimatedButtonStyle(QAbstractButton* button)
    : QObject(button), button_(button), watched_(button), animation_(new QVariantAnimation(this))
{
    button->setFixedSize(side, side);
    button->setAttribute(Qt::WA_Hover, true);
    button->installEventFilter(this);
    animation_->setDuration(animationMs);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        scale_ = value.toReal();
        // The style is destroyed as a child of the button, so a value could still arrive while the
        // button is going away. The guarded pointer is null by then.
        if (button_)
            button_->update();
    });
}

void AnimatedButtonStyle::animateTo(qreal target)
{
    // Starts from the scale reached so far, not from the end of the last run: a button released at
    // 0.97 grows from 0.97 to 1.0 without a jump.
    animation_->stop();
    animation_->setStartValue(scale_);
    animation_->setEndValue(target);
    animation_->start();
}

bool AnimatedButtonStyle::eventFilter(QObject* watched, QEvent* event)
{
    // Compared as plain objects: the button may be in its destructor, where the base widget
    // still sends events (it hides itself) after the button part is gone. Then the cast finds
    // no button, and the dying widget is left alone.
    if (watched != watched_)
        return QObject::eventFilter(watched, event);
    QAbstractButton* button = qobject_cast<QAbstractButton*>(watched);
    if (!button)
        return false;
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::HoverEnter:
        // One crossing of the edge can bring both Enter and HoverEnter. The flag lets the second
        // one pass without another repaint.
        if (!isHovered_) {
            isHovered_ = true;
            button->update();
        }
        break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
        if (isHovered_) {
            isHovered_ = false;
            button->update();
        }
        break;
    case QEvent::Paint:
        paint();
        // Stops the event here. Otherwise the button's own paintEvent would run next and draw its
        // normal look over this one.
        return true;
    default: break;
    }
    // Only a change of the pressed state starts the shrink or the release animation.
    const bool down = button->isDown();
    if (down != wasDown_) {
        wasDown_ = down;
        animateTo(down ? 0.95 : 1.0);
    }
    return QObject::eventFilter(watched, event);
}

void AnimatedButtonStyle::paint()
{
    // Painting on the button from outside its paintEvent works only because this runs while its
    // paint event is being delivered.
    QPainter painter(button_);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(0, 0, button_->width(), button_->height());
    if (isHovered_) {
        QColor grey(142, 142, 147);
        grey.setAlphaF(currentAppearance() == Appearance::dark ? 0.3 : 0.15);
        QPainterPath path;
        path.addRoundedRect(area, 6, 6);
        painter.fillPath(path, grey);
    }
    // Scales about the centre. At 0.95 in a 24-pixel square, the left edge moves from 0 to 12 - 12
    // × 0.95 = 0.6. The background is drawn before this, so it keeps its full size.
    painter.translate(area.center());
    painter.scale(scale_, scale_);
    painter.translate(-area.center());
    const QIcon icon = button_->icon();
    if (!icon.isNull()) {
        // An icon larger than the button is cut down to it: 16x16 sits at offset 4 in the 24-pixel
        // square, while 32x32 becomes 24x24 at offset 0.
        const QSize size = button_->iconSize().boundedTo(area.size().toSize());
        const QRect target(QPoint(int((area.width() - size.width()) / 2), int((area.height() - size.height()) / 2)), size);
        icon.paint(&painter, target, Qt::AlignCenter, button_->isEnabled() ? QIcon::Normal : QIcon::Disabled);
    } else {
        painter.setFont(button_->font());
        painter.setPen(button_->palette().color(QPalette::ButtonText));
        painter.drawText(area, Qt::AlignCenter, button_->text());
    }
}
