#pragma once

#include "XServer.h"
#include "platform/X11GlobalHotKeys.h"

#include <QElapsedTimer>
#include <QThread>

// X11 headers last: their macros (None, Bool, Status) clash with the test framework.
#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

// An Xlib/xcb client of a private server whose events a test hands to hot keys made on it.
struct XHotKeyClient {
    Display* display;
    xcb_connection_t* connection;
    explicit XHotKeyClient(const XServer& x)
        : display(XOpenDisplay(x.display().toLocal8Bit().constData())),
          connection(display ? XGetXCBConnection(display) : nullptr)
    {
        // As in the app (the toolkit does the same): events stay with xcb, so an Xlib request
        // made while handling one (a keymap read) cannot pull later key presses into Xlib's queue.
        if (display)
            XSetEventQueueOwner(display, XCBOwnsEventQueue);
    }
    ~XHotKeyClient()
    {
        if (display)
            XCloseDisplay(display);
    }
    XHotKeyClient(const XHotKeyClient&) = delete;
    XHotKeyClient& operator=(const XHotKeyClient&) = delete;

    // Feeds this connection's events to `keys` for up to `waitMs` (a little longer after the
    // first hot key, to catch any that follow); returns how many fired.
    int pump(X11GlobalHotKeys& keys, int waitMs = 1500)
    {
        int fired = 0;
        QElapsedTimer timer;
        timer.start();
        xcb_flush(connection);
        while (timer.elapsed() < waitMs) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                fired += keys.handleEvent(event) ? 1 : 0;
                free(event);
            }
            QThread::msleep(10);
            if (fired && timer.elapsed() > 200)
                break;
        }
        return fired;
    }

    // Feeds this connection's events to `keys` until `done` holds; false when it never did. The
    // bound only ends a failing test: each check waits for the X event that settles it.
    template <typename Done>
    bool pumpUntil(X11GlobalHotKeys& keys, Done done)
    {
        QElapsedTimer timer;
        timer.start();
        xcb_flush(connection);
        while (!done()) {
            if (timer.elapsed() > 20000)
                return false;
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                keys.handleEvent(event);
                free(event);
            }
            QThread::msleep(5);
        }
        return true;
    }
};
