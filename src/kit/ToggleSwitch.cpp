/*
 * Draws the switch and turns clicks into requests. The button's own checked state plays no part:
 * the value is `on_`, which a click reads and setOn writes.
 */
#include "kit/ToggleSwitch.h"

#include "kit/Palette.h"

#include <QPainter>
#include <QPainterPath>

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent)
{
    // Tab reaches the switch, but a click does not take the focus.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    connect(this, &QAbstractButton::clicked, this, [this] { emit switchRequested(!on_); });
}

void ToggleSwitch::setOn(bool on)
{
    if (on == on_)
        return;
    on_ = on;
    update();
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.5);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    QPainterPath path;
    path.addRoundedRect(track, radius, radius);
    const QColor off = currentAppearance() == Appearance::dark ? QColor(80, 80, 84) : QColor(214, 214, 218);
    painter.fillPath(path, on_ ? Color::controlTint() : off);
    // Leaves one pixel around the knob: at 30 by 18 the track is 28 by 16 and the knob 14 wide, at
    // x 2 when off and 14 when on.
    const qreal knob = track.height() - 2;
    const qreal x = on_ ? track.right() - 1 - knob : track.left() + 1;
    painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 1, knob, knob));
}
