#pragma once

#include <QString>

// Height of the chat's editor box for `text` in a box `boxWidth` wide: the text set in the app
// font at 12 pixels and wrapped in lines 32 pixels narrower than the box, plus 16, held to
// 32...140. An empty text gives 32; beyond 140 the editor scrolls.
namespace EditorHeight {
inline constexpr int minimum = 32;
inline constexpr int maximum = 140;
inline constexpr int horizontalInset = 32;
inline constexpr int verticalPadding = 16;

int forText(const QString& text, qreal boxWidth);
}  // namespace EditorHeight
