#pragma once

#include "app/Shortcuts.h"

#include <QMap>
#include <QObject>
#include <QString>

#include "platform/GlobalHotKeys.h"

#include <functional>
#include <memory>
#include <optional>

class GlobalHotKeys;

// The three system-wide hot keys (snip to chat, snip to LaTeX, new chat). Reads their
// combinations from "shortcuts.json" in the app data folder, grabs them, and runs the action of a
// pressed key while the user is signed in. Main thread only.
class ShortcutManager : public QObject {
    Q_OBJECT
public:
    static ShortcutManager& shared();

    // Tests make their own, with any hot-key backend and file.
    ShortcutManager(std::unique_ptr<GlobalHotKeys> hotKeys, const QString& fileURL);
    ~ShortcutManager() override;

    const QString fileURL;
    std::function<void()> orbiquellAction;
    std::function<void()> latexAction;
    std::function<void()> newChatAction;
    std::function<bool()> isLoggedInCheck;
    // Whether the hot keys are meant to be registered; kept for the settings screen, not consulted here.
    bool isEnabled = false;

    // Reads the file (defaults when absent) and registers every assigned hot key in the order
    // "orbiquell", "latex", "newChat". Callers unregister first.
    void registerHotKeys();
    void unregisterHotKeys();
    void registerHotKey(const QString& text, const QString& name, std::optional<quint32>& ref);
    // Runs the action registered under `id`, if the user is signed in.
    void handleHotKey(quint32 id);

    // How the hot keys reach the app in this session (grabbed, bound by the desktop, or not at all).
    GlobalHotKeys::Service hotKeyService() const;
    // The hot keys ("orbiquell", "latex", "newChat") that are assigned but do not fire now, with
    // the window system's error: refused when registered, or lost when a layout change moved
    // them to a key another program holds.
    const QMap<QString, int>& hotKeyErrors() const { return hotKeyErrors_; }
    // The keys a desktop's shortcut service bound, by hot-key name ("orbiquell", "latex",
    // "newChat"), as it describes them; empty where keys are grabbed or none were bound yet.
    QMap<QString, QString> boundTriggers() const;

    const QMap<quint32, QString>& hotKeyIDs() const { return hotKeyIDs_; }
    quint32 nextHotKeyID() const { return nextHotKeyID_; }
    // The registration of each hot key; none when not registered.
    std::optional<quint32> orbiquellHotKeyRef, latexHotKeyRef, newChatHotKeyRef;

    // Signature of every registration, "ORBQ".
    static std::uint32_t signature();

signals:
    void hotKeyServiceChanged();
    void hotKeyErrorsChanged();

private:
    void setHotKeyError(const QString& name, int status);

    std::unique_ptr<GlobalHotKeys> hotKeys_;
    QMap<quint32, QString> hotKeyIDs_;
    QMap<QString, int> hotKeyErrors_;
    quint32 nextHotKeyID_ = 1;
};
