#pragma once

#include <QCoreApplication>
#include <QEnterEvent>
#include <QWidget>

// Tells `widget` that the pointer has entered (true) or left (false) it, as the window system
// would.
inline void hoverWidget(QWidget* widget, bool inside)
{
    if (inside) {
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)));
        QCoreApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(widget, &leave);
    }
}
