#pragma once

#include <QObject>

#include <memory>

// System-wide hot keys: a key combination that reaches the app whichever window has the
// keyboard. Keys are numbered as on an ANSI (US) keyboard, as the app's shortcut key table
// numbers them (A = 0, S = 1, ... Escape = 53). A letter means the key that types it in the
// current layout (the recorded letter is the one that fires); other keys their US position.
class GlobalHotKeys : public QObject {
    Q_OBJECT
public:
    enum Modifier : unsigned { Control = 1, Alt = 2, Shift = 4, Super = 8 };

    // The implementation for the running application's window system. Where there is none
    // (e.g. the offscreen platform), every registration fails.
    static std::unique_ptr<GlobalHotKeys> create();

    // Returns 0 when the combination is now grabbed, else the window system's error code
    // (10, "access denied", when another client holds the combination; -1 when the key does
    // not exist on this keyboard or there is no window system).
    virtual int registerHotKey(quint32 id, quint16 ansiKeyCode, unsigned modifiers) = 0;
    virtual void unregisterHotKey(quint32 id) = 0;

signals:
    void activated(quint32 id);
};
