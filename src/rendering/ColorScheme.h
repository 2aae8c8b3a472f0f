#pragma once

#include <QPalette>
#include <QString>

// Light or dark appearance, as the pages need it: black text on light backgrounds, white on dark.
enum class ColorScheme { light, dark };

// Dark when the window colour of the palette is dark.
inline ColorScheme colorSchemeFor(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < 128 ? ColorScheme::dark : ColorScheme::light;
}

// The CSS colour word of the page text: "white" for dark, "black" for light.
inline QString pageTextColor(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? QStringLiteral("white") : QStringLiteral("black");
}
