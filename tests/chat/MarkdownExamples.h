/*
 * Supplies Markdown texts together with ways to cut them, so that a test can grow a reply piece by
 * piece in a view and compare it with the whole. The texts come from the specification file, read
 * anew on each call, from two fixed tables, and from a seeded draw over lines of the specification
 * and a list of block starts. A StreamMode then tells streamedPieces where to cut a text, and
 * kStreamModes lets a test loop over the modes with a label for each. Nothing but constant tables
 * and compiled patterns outlives a call, so the functions can be called in any order.
 */
#pragma once

#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <ostream>

// Markdown texts to stream into the reply views: the CommonMark examples (as the commonmark-spec
// package ships them), examples of the GitHub extensions, and replies as models write them.
struct MarkdownExample {
    // Labels the text in test output, so a failure can be traced to its example.
    QString name;
    QString markdown;
};

// The examples of the CommonMark text, each named by its number; tabs are written there as "→".
inline QList<MarkdownExample> commonMarkExamples()
{
    // The path is a macro that must expand to a string literal, since QStringLiteral takes nothing
    // else.
    QFile file(QStringLiteral(ORBIQUELL_COMMONMARK_SPEC));
    // An unreadable file gives an empty list rather than a failure, so a test that needs these
    // examples has to check the count itself.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The file is opened without text translation, so CRLF is turned into LF here; the pattern
    // below matches only bare "\n" at its line ends.
    const QString text = QString::fromUtf8(file.readAll()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // An example is fenced by lines of 32 backticks, with a line holding only "." between the
    // Markdown and its HTML. The first lazy group stops at the first such line, and the second
    // part skips the HTML. MultilineOption lets ^ and $ match at each line. The captured text
    // keeps its last newline: "a", "b", "." gives "a\nb\n".
    static const QRegularExpression example(QStringLiteral("^`{32} example\\n([\\s\\S]*?)^\\.\\n[\\s\\S]*?^`{32}$"),
                                            QRegularExpression::MultilineOption);
    QList<MarkdownExample> examples;
    for (auto it = example.globalMatch(text); it.hasNext();) {
        QString markdown = it.next().captured(1);
        markdown.replace(QStringLiteral("→"), QStringLiteral("\t"));
        // The number is a running count of matches, taken before the append, so the first example
        // is 1.
        examples.append({QStringLiteral("CommonMark example %1").arg(examples.size() + 1), markdown});
    }
    return examples;
}

// Replies whose rendering depends on text far apart or on how their lines go on.
inline const QList<MarkdownExample>& namedReplies()
{
    // Built on the first call and kept, so the returned reference stays usable after the call.
    static const QList<MarkdownExample> replies = {
        {QStringLiteral("loose ordered list"), QStringLiteral("Steps:\n\n1. Install\n\n2. Edit\n\n3. Restart")},
        {QStringLiteral("every item numbered 1."), QStringLiteral("1. a\n\n1. b\n\n1. c")},
        {QStringLiteral("list loose at its end"), QStringLiteral("- a\n- b\n\n- c")},
        {QStringLiteral("reference defined after"), QStringLiteral("See [the docs][1] first.\n\nMore text.\n\n[1]: https://example.org/docs")},
        {QStringLiteral("reference defined before"), QStringLiteral("[docs]: https://example.org/docs \"Docs\"\n\nIntro.\n\nSee [docs] and [the docs][docs].")},
        {QStringLiteral("details around paragraphs"),
         QStringLiteral("<details>\n<summary>More</summary>\n\nHidden body with **bold**.\n\n</details>\n\nAfter the box.")},
        {QStringLiteral("comment across a blank line"), QStringLiteral("Before.\n\n<!-- a note\n\nmore note -->\n\nAfter.")},
        {QStringLiteral("fence holding a same-length fence with an info string"),
         QStringLiteral("```\nouter code\n```python\ninner\n\nmore code\n```\n\nProse after the code.")},
        {QStringLiteral("display math opener in inline code"),
         QStringLiteral("Write `\\[` to open display math.\n\nThen a list:\n\n- one\n\n- two\n\nAnd `\\]` closes it.")},
        {QStringLiteral("display math across blank lines"), QStringLiteral("Sum:\n\n$$\na\n\nb\n$$\n\nand \\[\nc\n\nd\n\\]\n\nend")},
    };
    return replies;
}

// Examples of the GitHub extensions the views turn on: tables, task lists, strikethrough and
// autolinks.
inline const QList<MarkdownExample>& gfmExamples()
{
    static const QList<MarkdownExample> examples = {
        {QStringLiteral("table"), QStringLiteral("| foo | bar |\n| --- | --- |\n| baz | bim |")},
        {QStringLiteral("table aligned"), QStringLiteral("| abc | defghi |\n:-: | -----------:\nbar | baz")},
        {QStringLiteral("table with escaped pipes"), QStringLiteral("| f\\|oo  |\n| ------ |\n| b `\\|` az |\n| b **\\|** im |")},
        {QStringLiteral("table ended by a quote"), QStringLiteral("| abc | def |\n| --- | --- |\n| bar | baz |\n> bar")},
        {QStringLiteral("table ended by a blank line"), QStringLiteral("| abc | def |\n| --- | --- |\n| bar | baz |\nbar\n\nbar")},
        {QStringLiteral("not a table"), QStringLiteral("| abc | def |\n| --- |\n| bar |")},
        {QStringLiteral("table with short rows"), QStringLiteral("| abc | def |\n| --- | --- |\n| bar |\n| bar | baz | boo |")},
        {QStringLiteral("table head only"), QStringLiteral("| abc | def |\n| --- | --- |")},
        {QStringLiteral("task list"), QStringLiteral("- [ ] foo\n- [x] bar")},
        {QStringLiteral("nested task list"), QStringLiteral("- [x] foo\n  - [ ] bar\n  - [x] baz\n- [ ] bim")},
        {QStringLiteral("strikethrough"), QStringLiteral("~~Hi~~ Hello, ~there~ world!")},
        {QStringLiteral("strikethrough across paragraphs"), QStringLiteral("This ~~has a\n\nnew paragraph~~.")},
        {QStringLiteral("autolink www"), QStringLiteral("www.commonmark.org/help for more information.")},
        {QStringLiteral("autolink trailing punctuation"), QStringLiteral("Visit www.commonmark.org/a.b.\n\n(Visit https://encrypted.google.com/search?q=Markup+(business))")},
        {QStringLiteral("autolink email"), QStringLiteral("foo@bar.baz and hello@mail+xyz.example isn't")},
        {QStringLiteral("autolink entity end"), QStringLiteral("www.google.com/search?q=commonmark&hl;\n\nwww.commonmark.org/he<lp")},
    };
    return examples;
}

inline QList<MarkdownExample> allMarkdownExamples()
{
    // Without the specification file only the 16 GitHub examples and the 10 named replies remain,
    // which is how a check on the list's size notices that it was not found.
    return commonMarkExamples() + gfmExamples() + namedReplies();
}

// Texts of a few lines each drawn from the examples' lines and from block starts, seeded so that
// every run streams the same texts: blocks run into one another in ways no single example shows
// (a list item taking in the paragraph after it, a fence opened before a table).
inline QList<MarkdownExample> mixedReplies(int count)
{
    // Lines are drawn by index, so an entry listed three times, as the empty string is here, comes
    // up three times as often. An empty line between two others makes a blank line, which ends
    // paragraphs.
    QStringList lines = {QStringLiteral("- a"), QStringLiteral("1. b"), QStringLiteral("  - c"), QStringLiteral("  2."),
                         QStringLiteral("    code"), QStringLiteral("```"), QStringLiteral("```js"), QStringLiteral("~~~"),
                         QStringLiteral("> q"), QStringLiteral("* * *"), QStringLiteral("---"), QStringLiteral("==="),
                         QStringLiteral("| a | b |"), QStringLiteral("|---|---|"), QString(), QString(), QString(),
                         QStringLiteral("text $x$"), QStringLiteral("$$"), QStringLiteral("\\["), QStringLiteral("\\]"),
                         QStringLiteral("<div>"), QStringLiteral("</div>"), QStringLiteral("**"), QStringLiteral("+ x"),
                         QStringLiteral("a<br>b <sup>2</sup>"), QStringLiteral("| x<br>y | <b>z</b> |"), QStringLiteral("<b>open"),
                         QStringLiteral("close</b>"), QStringLiteral("<details>"), QStringLiteral("</details>")};
    // An example ending in a newline also adds an empty string at its end, which makes blank lines
    // likelier still. The draws depend on the number and order of these lines, so a different
    // specification file gives different texts.
    for (const MarkdownExample& example : commonMarkExamples())
        lines += example.markdown.split(QLatin1Char('\n'));
    // The seed is local, so each call starts over: a larger count yields the same first texts and
    // then more.
    quint32 seed = 20261218;
    // A linear congruential generator whose unsigned arithmetic wraps at 32 bits by definition.
    // The low bits of such a generator repeat after short periods, so 8 of them are shifted out
    // before the modulo. The result lies in 0 to bound - 1, and bound must not be 0.
    const auto next = [&seed](quint32 bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % bound;
    };
    QList<MarkdownExample> replies;
    for (int i = 0; i < count; ++i) {
        QStringList picked;
        // next(8) gives 0 to 7, so a text has 2 to 9 lines; the same line can be drawn more than
        // once.
        for (quint32 n = 2 + next(8); n > 0; --n)
            picked.append(lines.at(qsizetype(next(quint32(lines.size())))));
        replies.append({QStringLiteral("mixed reply %1").arg(i + 1), picked.join(QLatin1Char('\n'))});
    }
    return replies;
}

// How a reply arrives: the pieces it is streamed in; joined, they are the text.
enum class StreamMode { characters, tokens, lines, blankLines };

struct StreamModeCase {
    const char* name;
    StreamMode mode;
};

inline const StreamModeCase kStreamModes[] = {
    {"one character at a time", StreamMode::characters},
    {"in token-sized pieces", StreamMode::tokens},
    {"line by line", StreamMode::lines},
    {"blank line by blank line", StreamMode::blankLines},
};

// How a test names the way in its parameter.
inline void PrintTo(const StreamModeCase& mode, std::ostream* out) { *out << mode.name; }

// A name of the way, as a test's name can hold it.
inline const char* streamModeName(StreamMode mode)
{
    switch (mode) {
    case StreamMode::characters:
        return "Characters";
    case StreamMode::tokens:
        return "Tokens";
    case StreamMode::lines:
        return "Lines";
    case StreamMode::blankLines:
        return "BlankLines";
    }
    // Reached only by a value outside the enumerators. With no default label, compilers can warn
    // when a new mode lacks its case.
    return "";
}

// Empty text gives no pieces in any mode, so a caller's loop over them does not run at all.
inline QStringList streamedPieces(const QString& text, StreamMode mode)
{
    QStringList pieces;
    // A token is a run of letters, digits and underscores, a run of spaces and tabs, one newline,
    // or any other single character: "ab  c.\n" becomes "ab", "  ", "c", ".", "\n". The final dot
    // catches what the other branches leave, so no character is skipped between matches.
    static const QRegularExpression token(QStringLiteral("[\\p{L}\\p{N}_]+|[ \\t]+|\\n|."),
                                          QRegularExpression::UseUnicodePropertiesOption
                                              | QRegularExpression::DotMatchesEverythingOption);
    switch (mode) {
    case StreamMode::characters:
        for (qsizetype at = 0; at < text.size();) {
            // A surrogate pair goes out as one piece, since half of it would be ill-formed text. A
            // high surrogate at the very end counts as 1, which keeps the step inside the text.
            const qsizetype size = text.at(at).isHighSurrogate() && at + 1 < text.size() ? 2 : 1;
            pieces.append(text.mid(at, size));
            at += size;
        }
        break;
    case StreamMode::tokens:
        for (auto it = token.globalMatch(text); it.hasNext();)
            pieces.append(it.next().captured());
        break;
    case StreamMode::lines:
    case StreamMode::blankLines: {
        const QString end = mode == StreamMode::lines ? QStringLiteral("\n") : QStringLiteral("\n\n");
        qsizetype at = 0;
        // Each piece keeps its line end, and the search resumes behind it. With blank lines,
        // "a\n\n\nb" becomes "a\n\n" and "\nb": the third newline opens the next piece.
        for (qsizetype next; (next = text.indexOf(end, at)) >= 0; at = next + end.size())
            pieces.append(text.mid(at, next + end.size() - at));
        // Adds what follows the last line end. A text that stops exactly there leaves nothing, and
        // no empty piece is added.
        if (at < text.size())
            pieces.append(text.mid(at));
        break;
    }
    }
    return pieces;
}
