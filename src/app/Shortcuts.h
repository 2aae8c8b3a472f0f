#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// The three hot-key combinations kept in "shortcuts.json", and the rules that turn one
// combination text (modifier symbols plus one key letter, e.g. "⌥S") into a key and modifiers.
struct Shortcuts {
    QString orbiquell;  // snip to chat
    QString latex;      // snip to LaTeX
    QString newChat;    // open a new chat

    static Shortcuts defaults();  // "⌥S", "⌥A", "⌥W"

    // All three string members are required; anything else gives no value.
    static std::optional<Shortcuts> decode(const QByteArray& json);
    // Compact JSON, members in field order.
    QByteArray encode() const;

    // The largest file read; the three texts take well under a hundred bytes.
    static constexpr qint64 maxFileBytes = 16 * 1024;

    // Reads the file; a missing, unreadable, incomplete, special (FIFO, device) or oversized
    // file gives the defaults for all three.
    static Shortcuts load(const QString& path);
    // Replaces the whole file; returns whether it was written (else the old file stays, and
    // `error`, when given, says why).
    bool save(const QString& path, QString* error = nullptr) const;

    bool operator==(const Shortcuts&) const = default;
};

namespace ShortcutText {

// The text that marks an unassigned hot key (exact, case-sensitive).
inline const QString unassigned = QStringLiteral("N/A");

// Modifier bits as the shortcut texts name them: ⌃ control, ⌥ option, ⇧ shift, ⌘ command.
inline constexpr std::uint32_t controlKey = 0x1000;
inline constexpr std::uint32_t optionKey = 0x0800;
inline constexpr std::uint32_t shiftKey = 0x0200;
inline constexpr std::uint32_t cmdKey = 0x0100;

// Key codes number the keys as on an ANSI (US) keyboard; the hot keys grab a letter where the
// current layout types it. 0xFFFF: no key.
inline constexpr std::uint16_t noKey = 0xFFFF;

struct Parsed {
    std::uint16_t keyCode = noKey;
    std::uint32_t modifiers = 0;
    bool operator==(const Parsed&) const = default;
};

// Each modifier symbol counts once wherever it stands; the key is the first letter of the last
// run of letters, upper-cased. Digits and punctuation only separate.
Parsed parseShortcut(const QString& text);

// The key table: "A".."Z", "0".."9", the eleven punctuation keys by their character, and "TAB",
// "SPACE", "DELETE", "RETURN", "ESCAPE". noKey for anything else.
std::uint16_t keyCode(const QString& key);

// A combination as Linux desktops write it for the user: "⌥S" is "Alt+S", "⌃⇧K" is
// "Ctrl+Shift+K", "⌘" is "Super"; "N/A" stays as it is. The file keeps the symbols.
QString displayText(const QString& text);

// A combination in the XDG shortcut notation that desktop shortcut services take: "⌥S" is
// "ALT+s", "⌃⇧K" is "CTRL+SHIFT+k", "⌘" is "LOGO"; empty when the text names no key.
QString xdgTrigger(const QString& text);
// The first four UTF-8 bytes, big-endian, padded with spaces.
std::uint32_t fourCharCode(const QString& text);

}  // namespace ShortcutText
