#pragma once

#include "platform/ResidentPages.h"
#include "platform/ScreenGrab.h"

#include <QImage>
#include <QWidget>

#include <optional>

class OverlayController;
class QScreen;

// One full-screen overlay per screen: shows that screen's frozen image dimmed, the crosshair
// through the pointer, and the selection undimmed inside a white border. Mouse and key input
// go to the controller. Made hidden ahead of the snip (the native window and an empty pixel
// buffer exist, no image), it is shown once, with the grab of its screen, and then deleted.
class OverlayWindow : public QWidget {
    Q_OBJECT
public:
    OverlayWindow(QScreen* screen, OverlayController* controller);

    // Whether the window was made for this screen as it is now.
    bool fits(const QScreen* screen) const;
    // The window's pixel buffer when it is plain memory, to be made resident with the grab.
    std::optional<MemoryRange> pixelMemory();
    // Takes the frozen image of its screen, to be shown.
    void setTargetScreen(const ScreenImage& frozen);

    const ScreenImage& targetScreen() const { return target_; }
    // The part of a rectangle in global coordinates that lies on this window, in its own
    // coordinates, or none.
    std::optional<QRectF> localRect(const QRectF& screenRect) const;
    // Whether the window has been drawn on screen at least once.
    bool hasPainted() const { return hasPainted_; }
    // Repaints what the pointer and the selection changed since the last paint.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

private:
    // Where the crosshair crosses on this window, in its coordinates, if the pointer is on it.
    std::optional<QPointF> crosshair() const;
    std::optional<QRectF> selection() const;
    QRegion marksRegion(const std::optional<QPointF>& crosshair, const std::optional<QRectF>& selection) const;

    const QScreen* madeFor_;
    QRect madeForGeometry_;
    qreal madeForRatio_;
    ScreenImage target_;
    OverlayController* coordinator_;
    bool hasPainted_ = false;
    std::optional<QPointF> paintedCrosshair_;
    std::optional<QRectF> paintedSelection_;
};
