#pragma once

#include <QProcess>
#include <QWidget>

// Turns the real mouse wheel one step down over the middle of `widget`, through the X server the
// application runs on (so the event takes the same road as a user's).
inline bool wheelDownOver(QWidget* widget)
{
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()),
                                              QString::number(at.y()), QStringLiteral("sleep"),
                                              QStringLiteral("0.2"), QStringLiteral("click"), QStringLiteral("5")});
    return xdotool.waitForFinished(10000) && xdotool.exitCode() == 0;
}
