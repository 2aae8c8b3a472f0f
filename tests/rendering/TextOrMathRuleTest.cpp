#include "rendering/TextOrMathRule.h"

#include <gtest/gtest.h>

namespace {

enum class Kind { Display, Text, Bare, Empty };

struct FragmentCase {
    const char* input;
    Kind kind;
    const char* content;  // the escaped text inside the block (or the bare fragment)
};

QString expectedFragment(const FragmentCase& c)
{
    const QString content = QString::fromUtf8(c.content);
    switch (c.kind) {
    case Kind::Display: return QStringLiteral("<div class=\"math-block\">\\[\n") + content + QStringLiteral("\n\\]</div>");
    case Kind::Text: return QStringLiteral("<div class=\"text-block\">") + content + QStringLiteral("</div>");
    case Kind::Bare: return content;
    case Kind::Empty: return QString();
    }
    return {};
}

}  // namespace

// The display decision for typical results, with the step that decides each one.
TEST(TextOrMathRule, FragmentForEachKindOfResult)
{
    const FragmentCase cases[] = {
        {"The value is $x$ here.", Kind::Text, "The value is $x$ here."},  // prose with inline math
        {"x^2 + y^2 = z^2", Kind::Display, "x^2 + y^2 = z^2"},             // equals sign
        {"E = mc^2", Kind::Display, "E = mc^2"},
        {"a_{ij}", Kind::Display, "a_{ij}"},                               // subscript brace
        {"\\frac{a}{b}", Kind::Display, "\\frac{a}{b}"},                   // backslash command
        {"a < b", Kind::Display, "a &lt; b"},                              // one operator, two letters
        {"A & B", Kind::Text, "A &amp; B"},                                // nothing mathematical
        {"2024", Kind::Display, "2024"},
        {"3.14", Kind::Display, "3.14"},                                   // point not followed by space
        {"Page 12", Kind::Display, "Page 12"},
        {"Total: 5", Kind::Display, "Total: 5"},                           // one prose word: no colon test
        {"x-y", Kind::Display, "x-y"},
        {"f(x)", Kind::Display, "f(x)"},
        {"{x}", Kind::Display, "{x}"},
        {"x", Kind::Text, "x"},
        {"Hello world", Kind::Text, "Hello world"},
        {"sin x", Kind::Text, "sin x"},
        {"Done.", Kind::Text, "Done."},                                    // sentence end
        {"Hello, world", Kind::Text, "Hello, world"},                      // two words and a comma
        {"Chapter 3: Results", Kind::Text, "Chapter 3: Results"},
        {"The cat sat on the mat", Kind::Text, "The cat sat on the mat"},  // four prose words
        // Own delimiters: returned escaped and bare, MathJax finds the math itself.
        {"$x$", Kind::Bare, "$x$"},
        {"$", Kind::Bare, "$"},
        {"\\(a<b\\)", Kind::Bare, "\\(a&lt;b\\)"},
        {"see $$x$$", Kind::Bare, "see $$x$$"},
        {"\\begin{pmatrix}1\\end{pmatrix}", Kind::Bare, "\\begin{pmatrix}1\\end{pmatrix}"},
        // Lines collapse into one block; blank input gives nothing.
        {"  first line\n\n   second line  ", Kind::Text, "first line second line"},
        {"", Kind::Empty, ""},
        {" \n\t\n \u2028 ", Kind::Empty, ""},
        // Markup and quotes: only & < > are escaped, quotes stay.
        {"<script>alert(\"x\")</script>", Kind::Display, "&lt;script&gt;alert(\"x\")&lt;/script&gt;"},
        {"It's \"quoted\" text & more words here", Kind::Text, "It's \"quoted\" text &amp; more words here"},
        // Non-ASCII letters are letters but never prose words.
        {"Größe über", Kind::Text, "Größe über"},
        {"α+β", Kind::Display, "α+β"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(makeHistoryPreviewHTML(QString::fromUtf8(c.input)), expectedFragment(c));
    }
}

TEST(TextOrMathRule, PreviewTextDropsFencesAndJoinsLines)
{
    const struct {
        const char* input;
        const char* preview;
    } cases[] = {
        {"", "Empty snip"},
        {"   \n\n  \r\n ", "Empty snip"},
        {"```latex\n```", "Empty snip"},
        {"``````", "Empty snip"},
        {"```latex\nx^2\n```", "x^2"},
        {"```LaTeX\nx^2\n```", "LaTeX x^2"},  // only the lower-case opener is a fence opener
        {"  a = 1\n\n  b = 2  ", "a = 1 b = 2"},
        {"one\u2029two\u0085three", "one two three"},
        {"\u3000wide\u3000", "wide"},           // ideographic space is trimmed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(makeHistoryPreviewText(QString::fromUtf8(c.input)), QString::fromUtf8(c.preview));
    }
}

TEST(TextOrMathRule, ProseWordsIgnoreMathSpansCommandsAndGluedRuns)
{
    const struct {
        const char* input;
        int words;
    } cases[] = {
        {"The value is $x$ here", 3},  // "is" is too short
        {"$$long math text$$ and $more text$ plus", 2},
        {"\\(inside paren\\) \\[inside bracket\\] out", 1},
        {"\\alpha \\beta* gamma", 1},
        {"abc1 x_abc café abcé", 0},  // glued to a digit, an underscore or a non-ASCII letter
        {"ab cd", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(proseWordCount(QString::fromUtf8(c.input)), c.words);
    }
}

TEST(TextOrMathRule, ScalarFiltersCountScalarsNotCodeUnits)
{
    EXPECT_EQ(mathOperatorScalars(QStringLiteral("f(x) = a_{1} + b^2")), QStringLiteral("()=_{}+^"));
    EXPECT_EQ(mathOperatorScalars(QString()), QString());
    // U+1D465 (mathematical italic x) is one letter scalar made of two UTF-16 code units.
    const QString italicX = QString::fromUcs4(U"\U0001D465+1", 3);
    EXPECT_EQ(filterUnicodeScalars(italicX, TextOrMath::isLetter).size(), 2);  // one scalar, two code units
    EXPECT_EQ(filterUnicodeScalars(italicX, TextOrMath::isDecimalDigit), QStringLiteral("1"));
    EXPECT_EQ(filterUnicodeScalars(QStringLiteral("e\u0301\u0663"), TextOrMath::isLetter), QStringLiteral("e\u0301"));
    EXPECT_EQ(filterUnicodeScalars(QStringLiteral("e\u0301\u0663"), TextOrMath::isDecimalDigit), QStringLiteral("\u0663"));
}

TEST(TextOrMathRule, InlineMathAndMarkupTests)
{
    EXPECT_TRUE(containsInlineMath(QStringLiteral("a $x$ b")));
    EXPECT_FALSE(containsInlineMath(QStringLiteral("a $$x$$ b")));
    EXPECT_TRUE(containsInlineMath(QStringLiteral("see \\(y\\)")));
    EXPECT_FALSE(containsInlineMath(QStringLiteral("see \\(\\)")));

    EXPECT_TRUE(looksLikeLatexMarkup(QStringLiteral("\\sum")));
    EXPECT_TRUE(looksLikeLatexMarkup(QStringLiteral("x^ {2}")));
    EXPECT_FALSE(looksLikeLatexMarkup(QStringLiteral("x = y")));  // no braced group
    EXPECT_TRUE(looksLikeLatexMarkup(QStringLiteral("{a} = b")));
    EXPECT_FALSE(looksLikeLatexMarkup(QStringLiteral("{a} b")));
}
