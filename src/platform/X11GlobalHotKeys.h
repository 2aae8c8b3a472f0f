#pragma once

#include "platform/GlobalHotKeys.h"

#include <QAbstractNativeEventFilter>
#include <QHash>

struct xcb_connection_t;
struct _XDisplay;

// Hot keys on X11: each combination is grabbed on the root window, once for every state of
// NumLock and CapsLock, so it fires whatever those locks are. Key presses arrive as events of
// the connection; the Qt connection delivers them through the native event filter.
class X11GlobalHotKeys : public GlobalHotKeys, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // `display` (may be null) is the Xlib display of `connection`; with it keys are found by
    // their position names, without it by the US keysym of the key.
    X11GlobalHotKeys(xcb_connection_t* connection, _XDisplay* display);
    ~X11GlobalHotKeys() override;

    int registerHotKey(quint32 id, quint16 ansiKeyCode, unsigned modifiers) override;
    void unregisterHotKey(quint32 id) override;

    // Handles one xcb event; returns true when it was one of our hot keys.
    bool handleEvent(void* xcbEvent);
    // The X keycode of a key position, 0 when the keyboard has no such key.
    unsigned keycodeFor(quint16 ansiKeyCode) const;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Grab {
        unsigned keycode;
        unsigned modifiers;  // X modifier mask
    };
    unsigned lockVariantMask() const;
    void ungrab(const Grab& grab, unsigned variants);

    xcb_connection_t* connection_;
    _XDisplay* display_;
    unsigned root_ = 0;
    unsigned numLockMask_ = 0;
    QHash<quint32, Grab> grabs_;
};
