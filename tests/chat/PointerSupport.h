#pragma once

#include <QProcess>
#include <QWidget>
#include <QtTest/QTest>

#include <functional>

// Turns the real mouse wheel down over the middle of `widget`, through the X server the
// application runs on (so the event takes the same road as a user's), until `scrolled` holds.
// Tests running side by side share that server's pointer and stack their windows, so the window
// is kept away from the corner where new windows appear, raised before each try, and the wheel is
// turned again when another test's window took it.
inline bool wheelDownUntil(QWidget* widget, const std::function<bool()>& scrolled)
{
    QWidget* window = widget->window();
    window->move(1100, 500);
    for (int attempt = 0; attempt < 6; ++attempt) {
        window->raise();
        QTest::qWait(100);
        const QPoint at = widget->mapToGlobal(widget->rect().center());
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()),
                                                  QString::number(at.y()), QStringLiteral("click"), QStringLiteral("5")});
        if (!xdotool.waitForFinished(10000) || xdotool.exitCode() != 0)
            return false;
        if (QTest::qWaitFor(scrolled, 3000))
            return true;
    }
    return false;
}
