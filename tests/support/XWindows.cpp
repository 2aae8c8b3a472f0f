/*
 * Lists the viewable windows of a process by walking the X window tree from the root and comparing
 * each window's _NET_WM_PID. Both public searches share walk(), which opens its own connection,
 * fills a Walk and closes the connection again; they differ only in whether the walk goes below
 * the root's children.
 */
#include "XWindows.h"

#include <QThread>

// X11 headers last: their macros clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace XWindows {


namespace {

struct Walk {
    ::Display* dpy = nullptr;
    Atom pidAtom = 0;
    Atom nameAtom = 0;
    Atom utf8 = 0;
    qint64 pid = 0;
    bool recurse = false;
    QList<Window> found;

    // Gives -1 when the window has no such property, which no real pid equals.
    qint64 ownerOf(::Window w) const
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        qint64 owner = -1;
        // Xlib hands out 32-bit property items as longs, even where a long has 64 bits, hence the
        // cast.
        if (XGetWindowProperty(dpy, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) == Success
            && data && items == 1)
            owner = qint64(*reinterpret_cast<unsigned long*>(data));
        if (data)
            XFree(data);
        return owner;
    }

    // Reads only a UTF8_STRING title; otherwise the result is empty. The length 1024 counts 32-bit
    // units, so up to 4096 bytes are read.
    QString titleOf(::Window w) const
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        QString title;
        if (XGetWindowProperty(dpy, w, nameAtom, 0, 1024, False, utf8, &type, &format, &items, &after, &data) == Success
            && data)
            title = QString::fromUtf8(reinterpret_cast<const char*>(data), int(items));
        if (data)
            XFree(data);
        return title;
    }

    // Goes depth first, so a window is listed before its descendants.
    void visit(::Window parentWindow, bool parentIsRoot)
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(dpy, parentWindow, &root, &parent, &children, &count))
            return;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            // Skipping the whole subtree loses nothing: a window below an unviewable one is not
            // viewable either.
            if (!XGetWindowAttributes(dpy, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            if (ownerOf(children[i]) == pid) {
                int x = 0, y = 0;
                ::Window unused = 0;
                // The attributes hold a position relative to the parent, so the window's own
                // origin is translated to root coordinates. Without borders, a child at 10,5 in a
                // top-level window at 100,50 yields 110,55.
                XTranslateCoordinates(dpy, children[i], DefaultRootWindow(dpy), 0, 0, &x, &y, &unused);
                found.append({children[i], QRect(x, y, attributes.width, attributes.height), titleOf(children[i]),
                              parentIsRoot});
            }
            // Descends whoever owns the window, since a match may sit inside another client's
            // window.
            if (recurse)
                visit(children[i], false);
        }
        if (children)
            XFree(children);
    }
};

QList<Window> walk(const QString& display, qint64 pid, bool recurse)
{
    Walk w;
    // Retries for about 2 seconds while the server refuses connections. If it still does, the
    // result is an empty list, the same as when no window matches.
    for (int attempt = 0; attempt < 20 && !w.dpy; ++attempt) {
        // A null name makes Xlib use $DISPLAY.
        w.dpy = XOpenDisplay(display.isEmpty() ? nullptr : display.toLocal8Bit().constData());
        if (!w.dpy)
            QThread::msleep(100);
    }
    if (!w.dpy)
        return {};
    w.pidAtom = XInternAtom(w.dpy, "_NET_WM_PID", False);
    w.nameAtom = XInternAtom(w.dpy, "_NET_WM_NAME", False);
    w.utf8 = XInternAtom(w.dpy, "UTF8_STRING", False);
    w.pid = pid;
    w.recurse = recurse;
    w.visit(DefaultRootWindow(w.dpy), true);
    XCloseDisplay(w.dpy);
    return w.found;
}

}  // namespace

QList<Window> viewableTopLevels(const QString& display, qint64 pid) { return walk(display, pid, false); }

QList<Window> viewableWindows(const QString& display, qint64 pid) { return walk(display, pid, true); }

// A 300x200 window titled Menu at 10,20 gives ["Menu" 300x200 at 10,20] and a trailing space; an
// empty list gives an empty string.
QString describe(const QList<Window>& windows)
{
    QString text;
    for (const Window& w : windows)
        text += QStringLiteral("[\"%1\" %2x%3 at %4,%5] ")
                    .arg(w.title)
                    .arg(w.geometry.width())
                    .arg(w.geometry.height())
                    .arg(w.geometry.x())
                    .arg(w.geometry.y());
    return text;
}

}  // namespace XWindows
