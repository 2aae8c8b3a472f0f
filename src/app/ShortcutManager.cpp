/*
 * Turns the shortcut texts of a settings file into system-wide hot keys and a press back into an
 * action. Each registration gets a running number, and a map from number to name links the
 * backend's signals to the hot key they concern. Presses pass through the sign-in check before an
 * action runs, while grab changes only update the error map. Unregistering clears all this state
 * and restarts the numbers, so it has to come before a new round of registering.
 */
#include "app/ShortcutManager.h"

#include "platform/DebugLog.h"
#include "platform/GlobalHotKeys.h"
#include "platform/Paths.h"

#include <QDir>

namespace {

// Translates bit by bit, so combinations carry over: control plus shift gives Control | Shift.
// Bits other than these four are dropped.
unsigned hotKeyModifiers(std::uint32_t mask)
{
    unsigned modifiers = 0;
    if (mask & ShortcutText::controlKey)
        modifiers |= GlobalHotKeys::Control;
    if (mask & ShortcutText::optionKey)
        modifiers |= GlobalHotKeys::Alt;
    if (mask & ShortcutText::shiftKey)
        modifiers |= GlobalHotKeys::Shift;
    if (mask & ShortcutText::cmdKey)
        modifiers |= GlobalHotKeys::Super;
    return modifiers;
}

// What each hot key does, as a desktop's shortcut settings list it.
QString hotKeyDescription(const QString& name)
{
    if (name == QLatin1String("orbiquell"))
        return QStringLiteral("Snip to chat");
    if (name == QLatin1String("latex"))
        return QStringLiteral("Snip to LaTeX");
    return QStringLiteral("New chat");
}

QString shortcutsFile()
{
    const QString folder = Paths::appDataDir();
    Paths::ensureDir(folder);  // a failure shows later, when the settings write the file
    return folder + QStringLiteral("/shortcuts.json");
}

}  // namespace

ShortcutManager& ShortcutManager::shared()
{
    // Created on the first call and never deleted, so its destructor does not run at exit.
    static auto* manager = new ShortcutManager(GlobalHotKeys::create(), shortcutsFile());
    return *manager;
}

ShortcutManager::ShortcutManager(std::unique_ptr<GlobalHotKeys> hotKeys, const QString& file)
    : fileURL(file), hotKeys_(std::move(hotKeys))
{
    connect(hotKeys_.get(), &GlobalHotKeys::activated, this, &ShortcutManager::handleHotKey);
    connect(hotKeys_.get(), &GlobalHotKeys::serviceChanged, this, &ShortcutManager::hotKeyServiceChanged);
    // Status 0 means the key is held again and clears its error. Numbers from before an unregister
    // may no longer be in the map and are then ignored.
    connect(hotKeys_.get(), &GlobalHotKeys::grabChanged, this, [this](quint32 id, int status) {
        if (const auto it = hotKeyIDs_.constFind(id); it != hotKeyIDs_.constEnd()) {
            if (status != 0)
                debugLog(QStringLiteral("Hotkey for ") + *it + QStringLiteral(" lost after a layout change: ") + QString::number(status));
            setHotKeyError(*it, status);
        }
    });
}

void ShortcutManager::setHotKeyError(const QString& name, int status)
{
    // A name without an entry counts as status 0, so the map holds failures only and the signal
    // fires only on a real change.
    if (status == hotKeyErrors_.value(name, 0))
        return;
    if (status == 0)
        hotKeyErrors_.remove(name);
    else
        hotKeyErrors_.insert(name, status);
    emit hotKeyErrorsChanged();
}

GlobalHotKeys::Service ShortcutManager::hotKeyService() const
{
    return hotKeys_->service();
}

QMap<QString, QString> ShortcutManager::boundTriggers() const
{
    return hotKeys_->boundTriggers();
}

ShortcutManager::~ShortcutManager() = default;

std::uint32_t ShortcutManager::signature()
{
    return ShortcutText::fourCharCode(QStringLiteral("ORBQ"));
}

void ShortcutManager::registerHotKeys()
{
    const Shortcuts shortcuts = Shortcuts::load(fileURL);
    const struct {
        const QString& text;
        QString name;
        // A reference to the member itself, so registering through the const loop variable below
        // still stores the number there.
        std::optional<quint32>& ref;
    } keys[] = {
        {shortcuts.orbiquell, QStringLiteral("orbiquell"), orbiquellHotKeyRef},
        {shortcuts.latex, QStringLiteral("latex"), latexHotKeyRef},
        {shortcuts.newChat, QStringLiteral("newChat"), newChatHotKeyRef},
    };
    for (const auto& key : keys) {
        if (key.text != ShortcutText::unassigned)
            registerHotKey(key.text, key.name, key.ref);
    }
}

void ShortcutManager::unregisterHotKeys()
{
    for (std::optional<quint32>* ref : {&orbiquellHotKeyRef, &latexHotKeyRef, &newChatHotKeyRef}) {
        if (*ref)
            hotKeys_->unregisterHotKey(**ref);
        ref->reset();
    }
    hotKeyIDs_.clear();
    nextHotKeyID_ = 1;
    if (!hotKeyErrors_.isEmpty()) {
        hotKeyErrors_.clear();
        emit hotKeyErrorsChanged();
    }
}

void ShortcutManager::registerHotKey(const QString& text, const QString& name, std::optional<quint32>& ref)
{
    const ShortcutText::Parsed parsed = ShortcutText::parseShortcut(text);
    if (parsed.keyCode == ShortcutText::noKey)
        return;
    const quint32 id = nextHotKeyID_;
    // Entered before the backend is called, and kept if it refuses. If the second of three keys is
    // refused, number 2 stays with its name and the third key gets 3.
    hotKeyIDs_.insert(id, name);
    ++nextHotKeyID_;
    hotKeys_->describeHotKey(id, name, hotKeyDescription(name), ShortcutText::xdgTrigger(text));
    const int status = hotKeys_->registerHotKey(id, parsed.keyCode, hotKeyModifiers(parsed.modifiers));
    setHotKeyError(name, status);
    if (status != 0) {
        debugLog(QStringLiteral("Failed to register hotkey for ") + name + QStringLiteral(": ") + QString::number(status));
        return;
    }
    ref = id;
}

void ShortcutManager::handleHotKey(quint32 id)
{
    const auto it = hotKeyIDs_.constFind(id);
    if (it == hotKeyIDs_.constEnd())
        return;
    // With no check set, the user counts as signed out and nothing runs.
    if (!isLoggedInCheck || !isLoggedInCheck())
        return;
    const std::function<void()>* action = nullptr;
    if (*it == QLatin1String("orbiquell"))
        action = &orbiquellAction;
    else if (*it == QLatin1String("latex"))
        action = &latexAction;
    else if (*it == QLatin1String("newChat"))
        action = &newChatAction;
    // Calling an empty std::function throws, so an action nobody has set is skipped.
    if (action && *action)
        (*action)();
}
