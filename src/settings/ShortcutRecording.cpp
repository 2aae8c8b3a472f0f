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
    if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return {Outcome::refused, {}};
    return {Outcome::recorded, modifierSymbols(modifiers) + character};
}

}  // namespace ShortcutRecording
