#pragma once

#include <QString>

// Whether an assistant reply holds math and so goes to the Markdown-and-math page: display or
// inline delimiters, an environment, or a pair of single dollars on one line.
// `mathFreeLength` says how many of the first characters are known to hold none (a reply that
// grew): only what the characters after them can complete is searched, so a streamed reply costs
// the length of its new piece, not of the whole text.
bool containsMath(const QString& text, qsizetype mathFreeLength = 0);
