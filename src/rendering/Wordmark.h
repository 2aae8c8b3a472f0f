#pragma once

#include "rendering/ColorScheme.h"

#include <QPixmap>

// The product's wordmark ("orbiquell_text" for light, "orbiquell_text_dark" for dark
// backgrounds) at `height` logical pixels, keeping its aspect ratio.
QPixmap wordmarkPixmap(ColorScheme scheme, qreal height, qreal devicePixelRatio);
