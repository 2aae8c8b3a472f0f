#pragma once

#include <QString>
#include <Qt>

// How one key press made while a shortcut row records becomes a shortcut text: the modifier
// symbols in the fixed order ⌃ (Ctrl), ⌥ (Alt), ⇧ (Shift), ⌘ (Super), then the key's character
// upper-cased. Escape and Backspace unassign ("N/A").
namespace ShortcutRecording {

enum class Outcome {
    recorded,    // `text` is the new shortcut
    unassigned,  // "N/A"
    refused,     // a key without Ctrl, Alt or Super (as a global hot key it would take that key,
                 // or its capital, from every application), or a key no hot key can be made of
                 // (only the letters A to Z can): the old shortcut stays, `reason` says why
    ignored,     // a modifier alone or a key without a character: recording goes on
};

struct Result {
    Outcome outcome = Outcome::ignored;
    QString text;
    QString reason;  // for the user, when refused
    bool operator==(const Result&) const = default;
};

// The symbols of the modifiers that count; others (keypad, group switch) add nothing.
QString modifierSymbols(Qt::KeyboardModifiers modifiers);

// `key` is a Qt::Key value; printable keys carry their character's code.
Result translate(int key, Qt::KeyboardModifiers modifiers);

}  // namespace ShortcutRecording
