#pragma once

#include <QFont>

// The app's font: "Avenir" when installed, else the desktop's sans serif, at `pixelSize`
// logical pixels.
QFont appFont(int pixelSize, QFont::Weight weight = QFont::Normal);
