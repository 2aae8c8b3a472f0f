#pragma once

#include <QByteArray>
#include <QImage>

// PNG bytes of `image` (RGB, or RGBA when the image has alpha), made for speed: a snip has to be
// handed on at once, so rows use the cheap "Up" filter (flat and repeating screen areas become
// runs of zero) and strips of rows are deflated at the fastest level on several threads at once,
// joined into one stream. Screen contents still shrink to a few percent. Empty on failure.
QByteArray encodePNG(const QImage& image);
