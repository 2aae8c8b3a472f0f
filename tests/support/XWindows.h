#pragma once

#include <QList>
#include <QRect>
#include <QString>

// What a user can see of a process on an X server: its mapped top-level windows.
namespace XWindows {

struct Window {
    unsigned long id = 0;
    QRect geometry;  // in root coordinates
    QString title;
    bool topLevel = false;  // a child of the root window
};

// The viewable children of the root window that carry `pid` in _NET_WM_PID (Qt sets it on
// every top-level window it creates). `display` is e.g. ":5"; empty = $DISPLAY.
QList<Window> viewableTopLevels(const QString& display, qint64 pid);

// Every viewable window of `pid` anywhere in the tree, also those embedded into another
// client's window (a tray icon inside the tray host).
QList<Window> viewableWindows(const QString& display, qint64 pid);

// "["title" WxH at X,Y] ..." for failure messages.
QString describe(const QList<Window>& windows);

}  // namespace XWindows
