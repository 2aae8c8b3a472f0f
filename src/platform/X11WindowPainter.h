#pragma once

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QtGui/qwindowdefs.h>

#include <functional>

struct xcb_connection_t;

// Draws into a native X11 window of this process straight over the connection, a band of rows
// at a time through one small image, for a window that makes all it shows anew on each paint:
// the window needs no buffer of its own size, whose fresh pages would have to be touched by us
// and then by the X server on every first paint.
class X11WindowPainter {
public:
    // Unusable (isValid() false) when the window's pixels are not stored as in Format_RGB32.
    explicit X11WindowPainter(WId window);
    ~X11WindowPainter();
    X11WindowPainter(const X11WindowPainter&) = delete;
    X11WindowPainter& operator=(const X11WindowPainter&) = delete;

    bool isValid() const { return gc_ != 0; }
    // Paints `area` (device pixels of the window). `render` draws each band: into an image of
    // the band's size whose (0, 0) is the band's top-left corner `band.topLeft()`.
    void paint(const QRegion& area, const std::function<void(QImage& image, const QRect& band)>& render);

private:
    xcb_connection_t* connection_ = nullptr;
    quint32 window_ = 0;
    quint32 gc_ = 0;
    std::size_t maxBandBytes_ = 0;
    QByteArray band_;
};
