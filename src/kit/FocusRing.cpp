/*
 * Outlines the control that got its focus from the keyboard, on a see-through layer over the whole
 * area. An application-wide event filter picks target_ from the focus events and asks for a
 * repaint when geometry or visibility changes. The ring's place is not stored: ringRect() works it
 * out from the target at each paint.
 */
#include "kit/FocusRing.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int ringGap = 2;
constexpr qreal ringWidth = 2;

}  // namespace

FocusRing::FocusRing(QWidget* area) : QWidget(area), area_(area)
{
    setObjectName(QStringLiteral("focusRing"));
    // The layer lies above the controls, so clicks have to pass through it to reach them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(area_->rect());
    // Focus events carry the reason the focus moved; moves and resizes of the ringed control (or
    // of what holds it) move the ring.
    qApp->installEventFilter(this);
}

void FocusRing::setTarget(QWidget* target)
{
    if (target == target_)
        return;
    target_ = target;
    // Controls added to the area later would be stacked above the ring.
    raise();
    update();
}

QRect FocusRing::ringRect() const
{
    if (!target_ || !target_->isVisible() || !target_->hasFocus())
        return {};
    // Mapped into the area's coordinates, which the layer shares. A control at (10, 20) of 100x30
    // gives a ring at (8, 18) of 104x34.
    return QRect(target_->mapTo(area_, QPoint(0, 0)), target_->size()).adjusted(-ringGap, -ringGap, ringGap, ringGap);
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut: {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !area_->isAncestorOf(widget))
            break;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        const bool passing = reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason;
        if (event->type() == QEvent::FocusOut) {
            // When a popup or another window takes the focus, the target is kept. ringRect() is
            // empty meanwhile, because the control has no focus.
            if (widget == target_ && !passing)
                setTarget(nullptr);
            break;
        }
        const bool byKeyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
        if (byKeyboard)
            keyboardTarget_ = widget;
        // After Tab reaches a field, switching windows and back brings its ring back, because it
        // is still keyboardTarget_. A mouse click gives null and so removes the ring.
        setTarget(byKeyboard || (passing && widget == keyboardTarget_) ? widget : nullptr);
        break;
    }
    case QEvent::Resize:
        if (watched == area_)
            setGeometry(area_->rect());
        // The resized widget may also be the target or hold it, so the check below has to run too.
        [[fallthrough]];
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
        // The ring moves with its control, also when a row or section that holds it moves.
        if (target_ && watched->isWidgetType() && (watched == target_ || static_cast<QWidget*>(watched)->isAncestorOf(target_)))
            update();
        break;
    default:
        break;
    }
    // The filter sees the events of the whole application; returning true would keep them from
    // their receivers.
    return false;
}

void FocusRing::paintEvent(QPaintEvent*)
{
    const QRect ring = ringRect();
    if (ring.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::Highlight), ringWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path. Moving the path in by half the width keeps the stroke inside
    // the ring's rectangle, in the gap around the control.
    const qreal inset = ringWidth / 2;
    painter.drawRoundedRect(QRectF(ring).adjusted(inset, inset, -inset, -inset), 6, 6);
}
