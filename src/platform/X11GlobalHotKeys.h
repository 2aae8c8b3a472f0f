#pragma once

#include "platform/GlobalHotKeys.h"

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QSet>

struct xcb_connection_t;
struct _XDisplay;

// Hot keys on X11: each combination is grabbed on the root window, once for every state of
// NumLock and CapsLock, so it fires whatever those locks are. A letter is grabbed on the key that
// types it in the current layout, and grabbed again when the keymap or its group changes. Key
// presses and layout changes arrive as events of the connection; the Qt connection delivers them
// through the native event filter.
class X11GlobalHotKeys : public GlobalHotKeys, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // `display` (may be null) is the Xlib display of `connection`; with it letters are found in
    // the current layout and other keys by their position names, without it every key by its US
    // keysym, and layout changes are not followed.
    X11GlobalHotKeys(xcb_connection_t* connection, _XDisplay* display);
    ~X11GlobalHotKeys() override;

    int registerHotKey(quint32 id, quint16 ansiKeyCode, unsigned modifiers) override;
    void unregisterHotKey(quint32 id) override;

    // Handles one xcb event; returns true when it was one of our hot keys, or a repeat of one
    // still held (swallowed: it neither fires again nor reaches a window). A layout change moves
    // the grabs and is left for others to see too.
    bool handleEvent(void* xcbEvent);
    // The X keycode for a key: for a letter the key that types it now, for other keys their US
    // position; 0 when the keyboard has no such key.
    unsigned keycodeFor(quint16 ansiKeyCode) const;
    // The key a registered hot key is grabbed on; 0 when `id` is not registered.
    unsigned grabbedKeycode(quint32 id) const;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Grab {
        unsigned keycode;
        unsigned modifiers;  // X modifier mask
        quint16 ansiKeyCode;
    };
    unsigned lockVariantMask() const;
    int grabKey(const Grab& grab);
    void ungrab(const Grab& grab, unsigned variants);
    bool isLayoutChange(const void* xcbEvent);
    void followLayout();

    xcb_connection_t* connection_;
    _XDisplay* display_;
    unsigned root_ = 0;
    unsigned numLockMask_ = 0;
    int xkbEventBase_ = -1;
    unsigned group_ = 0;
    QHash<quint32, Grab> grabs_;
    // Keys of hot keys that fired and are not yet released.
    QSet<unsigned> held_;
};
