#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

// System-wide hot keys: a key combination that reaches the app whichever window has the
// keyboard. Keys are numbered as on an ANSI (US) keyboard, as the app's shortcut key table
// numbers them (A = 0, S = 1, ... Escape = 53). A letter means the key that types it in the
// current layout (the recorded letter is the one that fires); other keys their US position.
class GlobalHotKeys : public QObject {
    Q_OBJECT
public:
    enum Modifier : unsigned { Control = 1, Alt = 2, Shift = 4, Super = 8 };
    // How keys reach the app: grabbed from the window system as given, bound by the desktop's
    // shortcut service (which confirms or changes the keys it is offered), or not at all.
    enum class Service { grabbed, desktopShortcuts, none };

    // The implementation for the session the app runs in (X11 grabs, or the desktop's
    // GlobalShortcuts portal in a Wayland session). Where there is none, every registration fails.
    static std::unique_ptr<GlobalHotKeys> create();

    virtual Service service() const { return Service::grabbed; }
    // For a shortcut service that shows the keys to the user and remembers them by name: the
    // hot key's stable name, what it does, and its keys in the XDG notation ("ALT+s"). Given
    // before the hot key is registered; grabbing kinds have no use for it.
    virtual void describeHotKey(quint32 id, const QString& name, const QString& description, const QString& trigger)
    {
        Q_UNUSED(id);
        Q_UNUSED(name);
        Q_UNUSED(description);
        Q_UNUSED(trigger);
    }

    // The window system's error when another client holds the combination ("access denied").
    static constexpr int heldByAnotherClient = 10;

    // Returns 0 when the combination is now grabbed, else the window system's error code
    // (heldByAnotherClient, or -1 when the key does not exist on this keyboard or there is no
    // window system).
    virtual int registerHotKey(quint32 id, quint16 ansiKeyCode, unsigned modifiers) = 0;
    // For a shortcut service: the keys it bound, by hot-key name, as it describes them ("Alt+S");
    // empty until it answered, and always for grabbing kinds.
    virtual QMap<QString, QString> boundTriggers() const { return {}; }
    virtual void unregisterHotKey(quint32 id) = 0;

signals:
    void activated(quint32 id);
    // A registered hot key was grabbed anew without being registered again (a layout change
    // moved its letter to another key): `status` as registerHotKey returns it; a hot key whose
    // new key another client holds no longer fires.
    void grabChanged(quint32 id, int status);
    // The service became known or changed, or bound keys (a portal answers after start-up).
    void serviceChanged();
};
