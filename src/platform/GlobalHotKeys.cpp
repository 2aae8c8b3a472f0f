#include "platform/GlobalHotKeys.h"

#include "platform/X11GlobalHotKeys.h"

#include <QGuiApplication>

namespace {

// Where the app has no window system that offers global keys, nothing can be grabbed.
class UnavailableGlobalHotKeys : public GlobalHotKeys {
public:
    int registerHotKey(quint32, quint16, unsigned) override { return -1; }
    void unregisterHotKey(quint32) override {}
};

class QtX11GlobalHotKeys : public X11GlobalHotKeys {
public:
    QtX11GlobalHotKeys(xcb_connection_t* connection, _XDisplay* display) : X11GlobalHotKeys(connection, display)
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~QtX11GlobalHotKeys() override
    {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }
};

}  // namespace

std::unique_ptr<GlobalHotKeys> GlobalHotKeys::create()
{
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        if (x11->connection())
            return std::make_unique<QtX11GlobalHotKeys>(x11->connection(), x11->display());
    }
    return std::make_unique<UnavailableGlobalHotKeys>();
}
