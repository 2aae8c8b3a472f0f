#pragma once

#include <QPixmap>
#include <QString>

// One of the product's logo images ("orbiquell_text", "orbiquell_text_dark",
// "orbiquell_text_box", "orbiquell_text_box_dark") drawn at `height` logical pixels with its
// aspect ratio kept, on a transparent background. Empty when the name is unknown.
QPixmap logoPixmap(const QString& name, qreal height, qreal devicePixelRatio);
