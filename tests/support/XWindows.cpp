#include "XWindows.h"

#include <QThread>

// X11 headers last: their macros clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace XWindows {


QList<Window> viewableTopLevels(const QString& display, qint64 pid)
{
    QList<Window> found;
    ::Display* dpy = nullptr;
    for (int attempt = 0; attempt < 20 && !dpy; ++attempt) {
        dpy = XOpenDisplay(display.isEmpty() ? nullptr : display.toLocal8Bit().constData());
        if (!dpy)
            QThread::msleep(100);
    }
    if (!dpy)
        return found;
    const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
    const Atom nameAtom = XInternAtom(dpy, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(dpy, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            qint64 owner = -1;
            if (XGetWindowProperty(dpy, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                                   &data) == Success && data && items == 1)
                owner = qint64(*reinterpret_cast<unsigned long*>(data));
            if (data)
                XFree(data);
            if (owner != pid)
                continue;
            Window w;
            w.id = children[i];
            w.geometry = QRect(attributes.x, attributes.y, attributes.width, attributes.height);
            data = nullptr;
            if (XGetWindowProperty(dpy, children[i], nameAtom, 0, 1024, False, utf8, &type, &format, &items, &after,
                                   &data) == Success && data)
                w.title = QString::fromUtf8(reinterpret_cast<const char*>(data), int(items));
            if (data)
                XFree(data);
            found.append(w);
        }
    }
    if (children)
        XFree(children);
    XCloseDisplay(dpy);
    return found;
}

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
