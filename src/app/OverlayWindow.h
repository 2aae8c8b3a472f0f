#pragma once

#include "platform/ScreenGrab.h"

#include <QImage>
#include <QWidget>

#include <optional>

class OverlayController;

// One full-screen overlay per screen: shows that screen's frozen image dimmed, the crosshair
// through the pointer, and the selection undimmed inside a white border. Mouse and key input
// go to the controller.
class OverlayWindow : public QWidget {
    Q_OBJECT
public:
    OverlayWindow(const ScreenImage& targetScreen, OverlayController* controller);

    const ScreenImage& targetScreen() const { return target_; }
    // The part of a rectangle in global coordinates that lies on this window, in its own
    // coordinates, or none.
    std::optional<QRectF> localRect(const QRectF& screenRect) const;
    // Whether the window has been drawn on screen at least once.
    bool hasPainted() const { return hasPainted_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

private:
    ScreenImage target_;
    QImage dimmed_;
    OverlayController* coordinator_;
    bool hasPainted_ = false;
};
