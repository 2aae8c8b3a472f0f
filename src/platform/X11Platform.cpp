/*
 * Supplies the X11 implementations behind the hot key and screen capture interfaces. Hot keys
 * share the connection and display Qt already has open, so their events arrive in Qt's event loop;
 * without such a connection the caller still gets an object, one that refuses each registration.
 */
#include "platform/X11Platform.h"

#include "platform/GlobalHotKeys.h"
#include "platform/ScreenCapture.h"
#include "platform/X11GlobalHotKeys.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace {

// Where the app has no window system that offers global keys, nothing can be grabbed.
class UnavailableGlobalHotKeys : public GlobalHotKeys {
public:
    Service service() const override { return Service::none; }
    int registerHotKey(quint32, quint16, unsigned) override { return -1; }
    void unregisterHotKey(quint32) override {}
};

class QtX11GlobalHotKeys : public X11GlobalHotKeys {
public:
    QtX11GlobalHotKeys(xcb_connection_t* connection, _XDisplay* display) : X11GlobalHotKeys(connection, display)
    {
        // The base class sees key presses and layout changes only through this filter.
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~QtX11GlobalHotKeys() override
    {
        // If the application object went first, there is nothing left to unregister from.
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }
};

// The X server's pixels are read at once, before the overlay covers them.
class X11ScreenCapture : public ScreenCapture {
public:
    // `done` runs before this returns, so callers must be ready for the answer during the call.
    void grabAllScreens(QObject*, Done done) override { done(Result{ScreenGrab::grabAllScreens(), Failure::failed}); }
};

}  // namespace

std::unique_ptr<GlobalHotKeys> X11Platform::makeGlobalHotKeys()
{
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        if (x11->connection())
            return std::make_unique<QtX11GlobalHotKeys>(x11->connection(), x11->display());
    }
    return std::make_unique<UnavailableGlobalHotKeys>();
}

std::unique_ptr<ScreenCapture> X11Platform::makeScreenCapture()
{
    return std::make_unique<X11ScreenCapture>();
}
