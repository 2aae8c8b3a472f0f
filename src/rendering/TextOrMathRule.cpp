/*
 * Chooses between formula and prose with a ladder of tests in which the first decisive one wins:
 * explicit delimiters, inline spans among words, LaTeX markup, word counts and punctuation, and
 * last a tally of operators, digits and letters. makeHistoryPreviewHTML() collapses the text to
 * one line, escapes a copy and picks the wrapper by that ladder; makeHistoryPreviewText() shares
 * only the trimming and line joining. The regular expressions come from a per-thread cache of
 * compiled patterns.
 */
#include "rendering/TextOrMathRule.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>

namespace TextOrMath {

// Marks count as well, so an "e" followed by a combining accent adds two to a letter count.
bool isLetter(char32_t c) { return QChar::isLetter(c) || QChar::isMark(c); }

bool isDecimalDigit(char32_t c) { return QChar::category(c) == QChar::Number_DecimalDigit; }

bool isTrimSpace(char32_t c)
{
    // These are control characters by category, so the separator test below would miss them.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85)
        return true;
    const auto cat = QChar::category(c);
    return cat == QChar::Separator_Space || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph;
}

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

}  // namespace TextOrMath

namespace {

using namespace TextOrMath;

// Each thread keeps its own compiled copy: patterns are built once per thread and never shared.
// "(*ANY)" makes "." and "$" treat every Unicode line terminator as one, as the rule expects.
const QRegularExpression& pattern(const char* source)
{
    // The key is the literal's address, not its text, so callers must pass string literals, which
    // outlive the cache. The reference returned points into this hash and a later insertion may
    // move the entries: use it before asking for another pattern.
    thread_local QHash<const char*, QRegularExpression> compiled;
    auto it = compiled.find(source);
    // The Unicode option widens \s beyond ASCII, so a no-break space after a full stop counts as
    // white space in the punctuation tests.
    if (it == compiled.end())
        it = compiled.insert(source, QRegularExpression(QStringLiteral("(*ANY)") + QString::fromUtf8(source),
                                                        QRegularExpression::UseUnicodePropertiesOption));
    return *it;
}

bool matches(const char* source, const QString& text)
{
    const auto& re = pattern(source);
    // A pattern that fails to compile counts as no match.
    return re.isValid() && re.match(text).hasMatch();
}

QString trimmed(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // A surrogate pair is decoded before the test and stepped over whole; the bounds check keeps
    // an unpaired half at the edge from reading past the range.
    while (begin < end) {
        const char32_t c = text.at(begin).isHighSurrogate() && begin + 1 < end
                               ? QChar::surrogateToUcs4(text.at(begin), text.at(begin + 1))
                               : text.at(begin).unicode();
        if (!isTrimSpace(c))
            break;
        begin += c > 0xFFFF ? 2 : 1;
    }
    while (end > begin) {
        const char32_t c = text.at(end - 1).isLowSurrogate() && end - 2 >= begin
                               ? QChar::surrogateToUcs4(text.at(end - 2), text.at(end - 1))
                               : text.at(end - 1).unicode();
        if (!isTrimSpace(c))
            break;
        end -= c > 0xFFFF ? 2 : 1;
    }
    return text.mid(begin, end - begin);
}

QString joinTrimmedLines(const QString& text)
{
    QStringList kept;
    qsizetype start = 0;
    // The index runs one past the last character so that the final line, which has no break after
    // it, is taken too. The empty piece inside a CR LF pair is dropped: " a \r\n\r\n b" gives "a
    // b".
    for (qsizetype i = 0; i <= text.size(); ++i) {
        // Every line-break character is BMP, so a code unit test is enough.
        if (i == text.size() || isLineBreak(text.at(i).unicode())) {
            const QString piece = trimmed(text.mid(start, i - start));
            if (!piece.isEmpty())
                kept.append(piece);
            start = i + 1;
        }
    }
    return kept.join(QLatin1Char(' '));
}

qsizetype countScalars(const QString& text, bool (*keep)(char32_t))
{
    // Counting goes by whole scalars, so a mathematical letter beyond U+FFFF is one letter and not
    // two code units.
    qsizetype n = 0;
    for (const char32_t c : text.toUcs4())
        if (keep(c))
            ++n;
    return n;
}

bool isOperator(char32_t c)
{
    // Built once per process (a function-local static is initialised thread-safely).
    static const QString operators = QStringLiteral("=+-*/^_<>|()[]{}");
    return c < 0x80 && operators.contains(QChar(c));
}

// Whitespace-separated tokens, where a separator is a user-perceived character whose first scalar
// has the White_Space property (so a space carrying a combining mark still separates).
QStringList whitespaceTokens(const QString& text)
{
    QStringList tokens;
    QString current;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype from = 0;
    // The finder starts at 0, so each boundary it returns lies beyond `from` and no cluster is
    // empty, which cluster.at(0) relies on.
    for (qsizetype to = finder.toNextBoundary(); to != -1; to = finder.toNextBoundary()) {
        const QString cluster = text.mid(from, to - from);
        const char32_t first = cluster.at(0).isHighSurrogate() && cluster.size() > 1
                                   ? QChar::surrogateToUcs4(cluster.at(0), cluster.at(1))
                                   : cluster.at(0).unicode();
        if (QChar::isSpace(first)) {
            if (!current.isEmpty())
                tokens.append(current);
            current.clear();
        } else {
            current += cluster;
        }
        from = to;
    }
    if (!current.isEmpty())
        tokens.append(current);
    return tokens;
}

}  // namespace

QString makeHistoryPreviewText(const QString& text)
{
    QString stripped = text;
    // The longest fence goes first: removing the bare backticks earlier would leave the word
    // "latex" in the preview.
    stripped.replace(QStringLiteral("```latex\n"), QString());
    stripped.replace(QStringLiteral("\n```"), QString());
    stripped.replace(QStringLiteral("```"), QString());
    const QString joined = trimmed(joinTrimmedLines(stripped));
    return joined.isEmpty() ? QStringLiteral("Empty snip") : joined;
}

QString collapseToSingleLine(const QString& text) { return joinTrimmedLines(text); }

bool containsExplicitMathDelimiters(const QString& text)
{
    return text.contains(QLatin1String("\\(")) || text.contains(QLatin1String("\\["))
           || text.contains(QLatin1String("$$")) || text.contains(QLatin1String("\\begin{"))
           || (text.startsWith(QLatin1Char('$')) && text.endsWith(QLatin1Char('$')));
}

int proseWordCount(const QString& text)
{
    QString rest = text;
    // The double-dollar span must precede the single one, which would take "$$" as an empty span
    // and leave the formula's letters behind. A space replaces each match so that the words around
    // it do not join. Only a command's name goes: "\text{hello}" still counts one word.
    rest.replace(pattern(R"(\$\$.*?\$\$|\$.*?\$|\\\(.+?\\\)|\\\[.+?\\\]|\\[A-Za-z]+\*?)"), QStringLiteral(" "));
    // A word boundary as ICU draws it: a run glued to a letter, mark, digit or connector is no word.
    const auto& words = pattern(R"((?<![\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D}])[A-Za-z]{3,})"
                                R"((?![\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D}]))");
    if (!words.isValid())
        return 0;
    // "a big sum" gives two words; "x_max" and "abc1" give none, as the underscore and the digit
    // touch the letters.
    int count = 0;
    for (auto it = words.globalMatch(rest); it.hasNext(); it.next())
        ++count;
    return count;
}

bool containsInlineMath(const QString& text)
{
    // The lookarounds keep the dollars of "$$x$$" from passing as a single-dollar span.
    return matches(R"((?<!\$)\$\s*[^$]+\s*\$(?!\$))", text) || matches(R"(\\\(.+?\\\))", text);
}

bool looksLikeLatexMarkup(const QString& text)
{
    if (matches(R"(\\[A-Za-z]+\*?)", text))
        return true;
    if (matches(R"([_^]\s*\{)", text))
        return true;
    // Braces alone are no proof: "{a}" is not markup, "{a} = b" is.
    if (!matches(R"(\{\s*[A-Za-z0-9\\]+\s*\})", text))
        return false;
    return matches(R"([_^=])", text);
}

QString filterUnicodeScalars(const QString& text, const std::function<bool(char32_t)>& keep)
{
    if (text.isEmpty())
        return {};
    QString out;
    for (const char32_t c : text.toUcs4())
        if (keep(c))
            out += QString::fromUcs4(&c, 1);
    return out;
}

QString mathOperatorScalars(const QString& text) { return filterUnicodeScalars(text, isOperator); }

bool shouldRenderAsDisplayMath(const QString& text)
{
    if (containsExplicitMathDelimiters(text))
        return true;
    const int prose = proseWordCount(text);
    // Tested before the markup: "The area $r^2$ is" stays text, with the formula inside it, even
    // where the span holds a LaTeX command.
    if (prose > 0 && containsInlineMath(text))
        return false;
    if (looksLikeLatexMarkup(text))
        return true;
    if (prose >= 4)
        return false;
    // The mark must stand before white space or at the end: "See above." is text, while "3.14"
    // goes on to the counts.
    if (matches(R"([.!?](\s|$))", text))
        return false;
    // Commas and colons speak for prose only beside two or more words: "Note: total = 5" is text,
    // but "n = 1, m" goes on and becomes math by its equals sign.
    if (prose >= 2 && matches(R"([,:;](\s|$))", text))
        return false;

    const qsizetype operators = countScalars(text, isOperator);
    const qsizetype digits = countScalars(text, isDecimalDigit);
    const qsizetype letters = countScalars(text, isLetter);
    qsizetype plainWords = 0;
    for (const QString& token : whitespaceTokens(text))
        if (matches(R"(^[A-Za-z]{3,}$)", token))
            ++plainWords;

    if (text.contains(QLatin1Char('=')) || operators > 1 || (digits > 0 && operators > 0))
        return true;
    // At most one operator is left here, and not together with a digit. "a-b" and "42" become
    // math; "well-known" has nine letters and "Hello" neither operator nor digit, so both are
    // text.
    return (operators > 0 || digits > 0) && letters < 9 && (operators != 0 || plainWords < 4);
}

QString makeHistoryPreviewHTML(const QString& text)
{
    const QString collapsed = collapseToSingleLine(trimmed(text));
    if (collapsed.isEmpty())
        return {};
    QString escaped = collapsed;
    // The ampersand goes first, or the "&" of the "&lt;" and "&gt;" added below would be escaped
    // again.
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    escaped.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    escaped.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    if (containsExplicitMathDelimiters(collapsed))
        return escaped;
    // Judged on the unescaped text: the "<" of "a<b" is an operator and makes it math, while
    // "a&lt;b" holds none.
    if (shouldRenderAsDisplayMath(collapsed))
        return QStringLiteral("<div class=\"math-block\">\\[\n") + escaped + QStringLiteral("\n\\]</div>");
    return QStringLiteral("<div class=\"text-block\">") + escaped + QStringLiteral("</div>");
}
