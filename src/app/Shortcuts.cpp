/*
 * Keeps the three hot-key texts in a JSON file and turns a single text into the forms other code
 * needs. load() passes the file's bytes through decode() and falls back on defaults(), while
 * save() writes what encode() builds. In ShortcutText, parseShortcut() splits a text into a key
 * code and modifier bits, and xdgTrigger() builds on that result, whereas displayText() only swaps
 * symbols for names. One key table serves both directions: keyCode() goes from name to code,
 * xdgTrigger() from code back to name.
 */
#include "app/Shortcuts.h"

#include "platform/WholeFile.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>

namespace {

const QString keyOrbiquell = QStringLiteral("orbiquell");
const QString keyLatex = QStringLiteral("latex");
const QString keyNewChat = QStringLiteral("newChat");

// Codes must stay unique, because xdgTrigger() also searches this table by value. 0 is a real code
// (A), so a failed lookup is told by noKey, not by zero.
const QHash<QString, std::uint16_t>& keyTable()
{
    static const QHash<QString, std::uint16_t> table = {
        {QStringLiteral("A"), 0},  {QStringLiteral("S"), 1},  {QStringLiteral("D"), 2},  {QStringLiteral("F"), 3},
        {QStringLiteral("H"), 4},  {QStringLiteral("G"), 5},  {QStringLiteral("Z"), 6},  {QStringLiteral("X"), 7},
        {QStringLiteral("C"), 8},  {QStringLiteral("V"), 9},  {QStringLiteral("B"), 11}, {QStringLiteral("Q"), 12},
        {QStringLiteral("W"), 13}, {QStringLiteral("E"), 14}, {QStringLiteral("R"), 15}, {QStringLiteral("Y"), 16},
        {QStringLiteral("T"), 17}, {QStringLiteral("1"), 18}, {QStringLiteral("2"), 19}, {QStringLiteral("3"), 20},
        {QStringLiteral("4"), 21}, {QStringLiteral("6"), 22}, {QStringLiteral("5"), 23}, {QStringLiteral("="), 24},
        {QStringLiteral("9"), 25}, {QStringLiteral("7"), 26}, {QStringLiteral("-"), 27}, {QStringLiteral("8"), 28},
        {QStringLiteral("0"), 29}, {QStringLiteral("]"), 30}, {QStringLiteral("O"), 31}, {QStringLiteral("U"), 32},
        {QStringLiteral("["), 33}, {QStringLiteral("I"), 34}, {QStringLiteral("P"), 35}, {QStringLiteral("L"), 37},
        {QStringLiteral("J"), 38}, {QStringLiteral("'"), 39}, {QStringLiteral("K"), 40}, {QStringLiteral(";"), 41},
        {QStringLiteral("\\"), 42}, {QStringLiteral(","), 43}, {QStringLiteral("/"), 44}, {QStringLiteral("N"), 45},
        {QStringLiteral("M"), 46}, {QStringLiteral("."), 47}, {QStringLiteral("`"), 50},
        {QStringLiteral("TAB"), 48}, {QStringLiteral("SPACE"), 49}, {QStringLiteral("DELETE"), 51},
        {QStringLiteral("RETURN"), 36}, {QStringLiteral("ESCAPE"), 53},
    };
    return table;
}

// Letters in the wide sense: every letter and every combining mark.
bool isLetterOrMark(char32_t c)
{
    return QChar::isLetter(c) || QChar::isMark(c);
}

}  // namespace

Shortcuts Shortcuts::defaults()
{
    return {QStringLiteral("⌥S"), QStringLiteral("⌥A"), QStringLiteral("⌥W")};
}

std::optional<Shortcuts> Shortcuts::decode(const QByteArray& json)
{
    // Malformed JSON gives a null document, which the object test below turns away.
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    // A missing key reads as undefined and so fails the string test too. Other keys are ignored,
    // and empty strings pass.
    for (const QString& key : {keyOrbiquell, keyLatex, keyNewChat}) {
        if (!o.value(key).isString())
            return std::nullopt;
    }
    return Shortcuts{o.value(keyOrbiquell).toString(), o.value(keyLatex).toString(), o.value(keyNewChat).toString()};
}

QByteArray Shortcuts::encode() const
{
    // Written by hand so that the members keep the field order (QJsonObject sorts its keys).
    auto member = [](const QString& key, const QString& value) {
        // A one-member object leaves quoting and escaping to Qt; cutting the first and last byte
        // drops its braces, so {"latex":"⌥A"} becomes "latex":"⌥A".
        return QJsonDocument(QJsonObject{{key, value}}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    };
    return '{' + member(keyOrbiquell, orbiquell) + ',' + member(keyLatex, latex) + ',' + member(keyNewChat, newChat)
        + '}';
}

Shortcuts Shortcuts::load(const QString& path)
{
    const std::optional<QByteArray> bytes = readRegularFile(path, maxFileBytes);
    // All or nothing: one bad member discards the other two as well, so texts from the file never
    // mix with defaults.
    return bytes ? decode(*bytes).value_or(defaults()) : defaults();
}

bool Shortcuts::save(const QString& path, QString* error) const
{
    if (const auto failure = writeFileWhole(path, encode())) {
        if (error)
            *error = failure->description;
        return false;
    }
    return true;
}

namespace ShortcutText {

// For "⌃⇧K" the modifiers are 0x1000 | 0x0200 = 0x1200 and the key code is 40.
Parsed parseShortcut(const QString& text)
{
    Parsed result;
    std::uint32_t modifiers = 0;
    if (text.contains(QStringLiteral("⌃")))
        modifiers |= controlKey;
    if (text.contains(QStringLiteral("⌥")))
        modifiers |= optionKey;
    if (text.contains(QStringLiteral("⇧")))
        modifiers |= shiftKey;
    if (text.contains(QStringLiteral("⌘")))
        modifiers |= cmdKey;

    // The last run of letters; a separator at the very end leaves an empty last piece.
    const QList<uint> codePoints = text.toUcs4();
    qsizetype end = codePoints.size();
    qsizetype start = end;
    // Walks back over code points, not UTF-16 units, so that a letter outside the basic plane is
    // tested whole.
    while (start > 0 && isLetterOrMark(char32_t(codePoints[start - 1])))
        --start;
    // A text ending in a digit, a sign or a modifier symbol names no key; the modifiers found are
    // dropped with it, as they are not in the result yet.
    if (start == end)
        return result;
    QString piece;
    for (qsizetype i = start; i < end; ++i)
        piece += QString::fromUcs4(reinterpret_cast<const char32_t*>(&codePoints[i]), 1);
    // Done before the cut below because upper-casing can lengthen the text: "ß" becomes "SS",
    // whose first character is then "S".
    piece = piece.toUpper();

    // The first user-perceived character (a letter with its marks counts as one).
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, piece);
    // An E followed by a combining accent stays one character here, so it is not found in the
    // table and gives noKey instead of the code of E.
    const qsizetype next = finder.toNextBoundary();
    const QString first = piece.left(next > 0 ? next : 1);

    result.keyCode = keyCode(first);
    result.modifiers = modifiers;
    return result;
}

std::uint16_t keyCode(const QString& key)
{
    return keyTable().value(key, noKey);
}

QString displayText(const QString& text)
{
    if (text == unassigned)
        return text;
    static const struct {
        QString symbol;
        QString name;
    } modifiers[] = {
        {QStringLiteral("⌃"), QStringLiteral("Ctrl")},
        {QStringLiteral("⌥"), QStringLiteral("Alt")},
        {QStringLiteral("⇧"), QStringLiteral("Shift")},
        {QStringLiteral("⌘"), QStringLiteral("Super")},
    };
    QStringList parts;
    QString key = text;
    // Names come out in the order of this array, whatever the order in the text, and a repeated
    // symbol counts once: "⇧⌃K" gives "Ctrl+Shift+K".
    for (const auto& modifier : modifiers) {
        if (key.contains(modifier.symbol))
            parts << modifier.name;
        key.remove(modifier.symbol);
    }
    if (key == QLatin1String(" "))
        key = QStringLiteral("Space");
    if (!key.isEmpty())
        parts << key;
    return parts.join(QLatin1Char('+'));
}

QString xdgTrigger(const QString& text)
{
    // Must come before parsing, which would take the last letter of "N/A" for the key A.
    if (text == unassigned)
        return {};
    const Parsed parsed = parseShortcut(text);
    // A search by value through the whole table; a code that is not in it gives an empty name.
    const QString key = keyTable().key(parsed.keyCode);
    if (parsed.keyCode == noKey || key.isEmpty())
        return {};
    // The keys' names as xkb calls their symbols on a US layout.
    static const QHash<QString, QString> symbols = {
        {QStringLiteral("="), QStringLiteral("equal")},         {QStringLiteral("-"), QStringLiteral("minus")},
        {QStringLiteral("]"), QStringLiteral("bracketright")},  {QStringLiteral("["), QStringLiteral("bracketleft")},
        {QStringLiteral("'"), QStringLiteral("apostrophe")},    {QStringLiteral(";"), QStringLiteral("semicolon")},
        {QStringLiteral("\\"), QStringLiteral("backslash")},    {QStringLiteral(","), QStringLiteral("comma")},
        {QStringLiteral("/"), QStringLiteral("slash")},         {QStringLiteral("."), QStringLiteral("period")},
        {QStringLiteral("`"), QStringLiteral("grave")},         {QStringLiteral("TAB"), QStringLiteral("Tab")},
        {QStringLiteral("SPACE"), QStringLiteral("space")},     {QStringLiteral("DELETE"), QStringLiteral("BackSpace")},
        {QStringLiteral("RETURN"), QStringLiteral("Return")},   {QStringLiteral("ESCAPE"), QStringLiteral("Escape")},
    };
    QStringList parts;
    for (const auto& [bit, name] : {std::pair{controlKey, "CTRL"}, {optionKey, "ALT"}, {shiftKey, "SHIFT"}, {cmdKey, "LOGO"}})
        if (parsed.modifiers & bit)
            parts << QString::fromLatin1(name);
    // Letters and digits have no entry in symbols and fall back to their lower-case form, "S" to
    // "s".
    parts << symbols.value(key, key.toLower());
    return parts.join(QLatin1Char('+'));
}

std::uint32_t fourCharCode(const QString& text)
{
    // Counts bytes, not characters: "ab" is padded to 61 62 20 20 and gives 0x61622020.
    QByteArray bytes = text.toUtf8().left(4);
    while (bytes.size() < 4)
        bytes.append(' ');
    std::uint32_t code = 0;
    // The cast to an unsigned byte matters where char is signed: a byte above 0x7F would otherwise
    // extend its sign over the bytes already shifted in.
    for (char c : bytes)
        code = (code << 8) | std::uint8_t(c);
    return code;
}

}  // namespace ShortcutText
