#pragma once

#include <QByteArray>
#include <QImage>

// Quick decoding of the PNGs the app makes itself and most programs write: 8 bits per channel,
// RGB or RGBA, not interlaced, no colour-space or transparency-key chunks. The result is
// Format_ARGB32_Premultiplied with the very pixels QImageReader's image has once converted to that
// format. Any other kind of PNG, anything damaged or unusual, and anything that is no PNG give a
// null image: the caller then reads it the general way, which also decides what is wrong with it.
QImage decodePlainPNG(const QByteArray& data);
