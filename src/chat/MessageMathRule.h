#pragma once

#include <QString>

// Whether an assistant reply holds math and so goes to the Markdown-and-math page: display or
// inline delimiters, an environment, or a pair of single dollars on one line.
bool containsMath(const QString& text);
