#pragma once

#include "kit/Palette.h"

#include <QEvent>
#include <QPalette>
#include <QString>

// Light or dark appearance, as the pages need it: black text on light backgrounds, white on dark.
enum class ColorScheme { light, dark };

// The appearance a palette implies (the same rule as the app's colours).
inline ColorScheme colorSchemeFor(const QPalette& palette)
{
    return appearanceOf(palette) == Appearance::dark ? ColorScheme::dark : ColorScheme::light;
}

// The CSS colour word of the page text: "white" for dark, "black" for light.
inline QString pageTextColor(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? QStringLiteral("white") : QStringLiteral("black");
}

// After a palette or style change: whether the appearance turned; `current` then holds the new one.
inline bool colorSchemeChanged(const QEvent* event, const QPalette& palette, ColorScheme& current)
{
    if (event->type() != QEvent::PaletteChange && event->type() != QEvent::StyleChange)
        return false;
    const ColorScheme scheme = colorSchemeFor(palette);
    if (scheme == current)
        return false;
    current = scheme;
    return true;
}
