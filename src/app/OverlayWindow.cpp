#include "app/OverlayWindow.h"

#include "app/OverlayController.h"

#include <QMouseEvent>
#include <QPainter>

OverlayWindow::OverlayWindow(const ScreenImage& targetScreen, OverlayController* controller)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                           | Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint),
      target_(targetScreen),
      coordinator_(controller)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setWindowTitle(QStringLiteral("Orbiquell selection"));
    if (target_.screen)
        setScreen(target_.screen);
    setGeometry(target_.geometry);

    // Dim once (black at half opacity halves every channel); every repaint then only copies pixels.
    dimmed_ = target_.image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < dimmed_.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(dimmed_.scanLine(y));
        for (int x = 0, width = dimmed_.width(); x < width; ++x)
            line[x] = 0xff000000u | ((line[x] >> 1) & 0x7f7f7fu);
    }
}

std::optional<QRectF> OverlayWindow::localRect(const QRectF& screenRect) const
{
    const QRectF part = screenRect.intersected(QRectF(target_.geometry));
    if (part.isEmpty())
        return std::nullopt;
    return part.translated(-QPointF(target_.geometry.topLeft()));
}

void OverlayWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const qreal dpr = target_.devicePixelRatio;
    const QRectF bounds(QPointF(), QSizeF(target_.geometry.size()));
    if (dimmed_.isNull())
        painter.fillRect(bounds, QColor(0, 0, 0, 128));
    else
        painter.drawImage(bounds, dimmed_, QRectF(dimmed_.rect()));

    // The crosshair only on the screen under the pointer, across that whole screen.
    if (const auto& pointer = coordinator_->currentMouseLocation()) {
        const QPointF p = *pointer - QPointF(target_.geometry.topLeft());
        if (bounds.contains(p)) {
            painter.setPen(QPen(Qt::white, 1));
            painter.drawLine(QPointF(p.x(), 0), QPointF(p.x(), bounds.height()));
            painter.drawLine(QPointF(0, p.y()), QPointF(bounds.width(), p.y()));
        }
    }

    // The selection shows the screen as it was, with a white border just outside it.
    if (const auto& selection = coordinator_->selectionRect()) {
        if (const auto r = localRect(*selection)) {
            painter.setPen(QPen(Qt::white, 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(r->adjusted(-0.5, -0.5, 0.5, 0.5));
            const QRectF source(r->x() * dpr, r->y() * dpr, r->width() * dpr, r->height() * dpr);
            painter.drawImage(*r, target_.image, source);
        }
    }
    hasPainted_ = true;
}

void OverlayWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        coordinator_->handleMouseDown(event->globalPosition());
}

void OverlayWindow::mouseMoveEvent(QMouseEvent* event)
{
    // With the button down the events keep coming to the window where it went down, so a
    // rectangle may reach across screens.
    if (event->buttons() & Qt::LeftButton)
        coordinator_->handleMouseDragged(event->globalPosition());
    else
        coordinator_->handleMouseMoved(event->globalPosition());
}

void OverlayWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        coordinator_->handleMouseUp();
}

void OverlayWindow::enterEvent(QEnterEvent*)
{
    setCursor(Qt::CrossCursor);
}
