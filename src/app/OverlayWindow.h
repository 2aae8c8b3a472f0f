#pragma once

#include "platform/ScreenGrab.h"

#include <QImage>
#include <QWidget>

#include <memory>
#include <optional>

class OverlayController;
class QScreen;
class X11WindowPainter;

// One full-screen overlay per screen: shows that screen's frozen image dimmed, the crosshair
// through the pointer, and the selection undimmed inside a white border. Mouse and key input
// go to the controller. Made hidden ahead of the snip (the native window exists, no image), it
// is shown once, with the grab of its screen, and then deleted.
// On X11 it draws straight into its window, a band at a time, with no buffer of the screen's
// size: such a buffer, fresh at every snip, costs a page fault per page on our side and again on
// the server's when the first paint passes through it. Elsewhere Qt's backing store paints it.
class OverlayWindow : public QWidget {
    Q_OBJECT
public:
    OverlayWindow(QScreen* screen, OverlayController* controller);
    ~OverlayWindow() override;

    // Shows the window over its whole screen. Where clients cannot place their windows
    // (Wayland), the compositor is asked for a full-screen window on that screen.
    void present();
    // Whether the window was made for this screen as it is now.
    bool fits(const QScreen* screen) const;
    // Takes the frozen image of its screen, to be shown.
    void setTargetScreen(const ScreenImage& frozen);

    // The part of a rectangle in global coordinates that lies on this window, in its own
    // coordinates, or none.
    std::optional<QRectF> localRect(const QRectF& screenRect) const;
    // Whether the window has been drawn on screen at least once.
    bool hasPainted() const { return hasPainted_; }
    // Repaints what the pointer and the selection changed since the last paint.
    void refresh();

    QPaintEngine* paintEngine() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

private:
    QPointF globalPoint(const QMouseEvent* event) const;
    // Where the crosshair crosses on this window, in its coordinates, if the pointer is on it.
    std::optional<QPointF> crosshair() const;
    std::optional<QRectF> selection() const;
    QRegion marksRegion(const std::optional<QPointF>& crosshair, const std::optional<QRectF>& selection) const;
    // Paints `parts` of the window (its coordinates) with `painter`, whose device may hold only
    // some of the window: the frozen screen dimmed, then the crosshair and the selection.
    void paintParts(QPainter& painter, const QRegion& parts);

    ScreenImage target_;
    OverlayController* coordinator_;
    std::unique_ptr<X11WindowPainter> direct_;  // null when Qt's backing store paints
    bool hasPainted_ = false;
    std::optional<QPointF> paintedCrosshair_;
    std::optional<QRectF> paintedSelection_;
};
