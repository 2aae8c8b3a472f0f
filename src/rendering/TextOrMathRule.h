#pragma once

#include <QString>

#include <functional>

// Decides whether a recognised text is prose or a formula and turns it into one HTML fragment for
// the MathJax pages (result popover and history thumbnails), plus the one-line preview of a snip.
// Everything here is pure: no state between calls, safe on any thread.

// One-line preview of a snip's text: code fences removed, lines trimmed and joined by a space;
// "Empty snip" when nothing is left.
QString makeHistoryPreviewText(const QString& text);

// The non-empty trimmed lines joined by one space; "" for a text without content.
QString collapseToSingleLine(const QString& text);

// True when the author already wrote math delimiters (\( \[ $$ \begin{ or $...$ around all).
bool containsExplicitMathDelimiters(const QString& text);

// Number of prose words: runs of three or more ASCII letters outside math spans and commands.
int proseWordCount(const QString& text);

// True when a single-dollar span or a \( ... \) span occurs.
bool containsInlineMath(const QString& text);

// True when LaTeX commands, sub/superscript braces, or braced groups next to _ ^ = occur.
bool looksLikeLatexMarkup(const QString& text);

// The text reduced to its operator characters "=+-*/^_<>|()[]{}", in order.
QString mathOperatorScalars(const QString& text);

// The text reduced to the Unicode scalars for which `keep` holds, in order.
QString filterUnicodeScalars(const QString& text, const std::function<bool(char32_t)>& keep);

// Whether an already collapsed text becomes a display-math block (else a text block).
bool shouldRenderAsDisplayMath(const QString& collapsed);

// The HTML fragment for a text: "" for an empty text; the escaped text itself when it carries its
// own delimiters; else a display-math block or a text block. Only & < > are escaped.
QString makeHistoryPreviewHTML(const QString& text);

namespace TextOrMath {
// Character classes shared by the rule (Unicode scalars).
bool isLetter(char32_t c);        // general categories L and M
bool isDecimalDigit(char32_t c);  // general category Nd
bool isTrimSpace(char32_t c);     // category Z, tab, U+000A..U+000D, U+0085
bool isLineBreak(char32_t c);     // U+000A..U+000D, U+0085, U+2028, U+2029
}  // namespace TextOrMath
