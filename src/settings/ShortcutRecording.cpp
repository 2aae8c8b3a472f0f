#include "settings/ShortcutRecording.h"

#include "app/Shortcuts.h"

namespace ShortcutRecording {

QString modifierSymbols(Qt::KeyboardModifiers modifiers)
{
    QString symbols;
    if (modifiers & Qt::ControlModifier)
        symbols += QStringLiteral("⌃");
    if (modifiers & Qt::AltModifier)
        symbols += QStringLiteral("⌥");
    if (modifiers & Qt::ShiftModifier)
        symbols += QStringLiteral("⇧");
    if (modifiers & Qt::MetaModifier)
        symbols += QStringLiteral("⌘");
    return symbols;
}

Result translate(int key, Qt::KeyboardModifiers modifiers)
{
    if (key == Qt::Key_Escape || key == Qt::Key_Backspace)
        return {Outcome::unassigned, ShortcutText::unassigned};
    // Keys without a character (modifiers, function keys, arrows) have codes from 0x01000000 on.
    if (key <= 0 || key >= 0x01000000)
        return {};
    const char32_t code = char32_t(key);
    const QString character = QString::fromUcs4(&code, 1).toUpper();
    if (character.isEmpty() || !character.at(0).isPrint())
        return {};
    const QString text = modifierSymbols(modifiers) + character;
    const QString shown = ShortcutText::displayText(text);
    if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return {Outcome::refused, {}, shown + QStringLiteral(" alone can't be a shortcut: add Ctrl, Alt or Super")};
    // Only what the hot-key manager can grab is taken, so no stored shortcut silently never fires.
    // ("ß" upper-cases to "SS", which would be read as S.)
    const bool latinLetter = character.size() == 1 && character.at(0) >= QLatin1Char('A') && character.at(0) <= QLatin1Char('Z');
    if (!latinLetter || ShortcutText::parseShortcut(text).keyCode == ShortcutText::noKey)
        return {Outcome::refused, {},
                shown + QStringLiteral(" can't be a shortcut: use Ctrl, Alt or Super with a letter from A to Z")};
    return {Outcome::recorded, text};
}

}  // namespace ShortcutRecording
