#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRect>
#include <QRectF>
#include <QString>

class QScreen;

// Frozen images of every screen, taken before anything of ours covers them (without a
// compositor, a grab taken while the dimmed overlay is shown would capture the dimming).
struct ScreenImage {
    QScreen* screen = nullptr;
    QRect geometry;              // logical pixels, in the desktop's global coordinates
    qreal devicePixelRatio = 1;  // device pixels per logical pixel
    QImage image;                // device pixels; as the X server leaves them, the unused fourth
                                 // byte of a Format_RGB32 pixel may be zero (crop mends it)
};

class ScreenGrab {
public:
    // Grabs every screen, in the order of QGuiApplication::screens(), all at one moment. The
    // images hold memory of their own, given back when the last copy of an image goes.
    static ScreenGrab grabAllScreens();

    QList<ScreenImage> screens;

    // The rectangle (logical, global; widened to whole logical pixels) cut from the frozen
    // images in device pixels. Parts on several screens are joined; parts on no screen are black.
    // A null image when the rectangle touches no screen.
    QImage crop(const QRectF& rect) const;
};
