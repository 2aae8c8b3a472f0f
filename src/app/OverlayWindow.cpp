#include "app/OverlayWindow.h"

#include "app/OverlayController.h"
#include "platform/X11WindowPainter.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <cmath>

namespace {

// A rectangle of the window in device pixels, `dpr` of them per logical pixel, and back.
QRectF toDevice(const QRectF& r, qreal dpr) { return QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr); }
QRectF toLogical(const QRectF& r, qreal dpr) { return QRectF(r.x() / dpr, r.y() / dpr, r.width() / dpr, r.height() / dpr); }

}  // namespace

OverlayWindow::OverlayWindow(QScreen* screen, OverlayController* controller)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                           | Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint),
      coordinator_(controller)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setWindowTitle(QStringLiteral("Orbiquell selection"));
    // Until the snip gives it its frozen image, the screen it is made for.
    target_.screen = screen;
    target_.geometry = screen->geometry();
    target_.devicePixelRatio = screen->devicePixelRatio();
    setScreen(screen);
    setGeometry(target_.geometry);
    // The native window now, while nothing waits.
    direct_ = std::make_unique<X11WindowPainter>(winId());
    if (direct_->isValid()) {
        setAttribute(Qt::WA_PaintOnScreen);
    } else {
        direct_.reset();
        // The backing store's buffer now too; its pages come at the snip, so a window waiting
        // for it holds no memory to speak of.
        if (QBackingStore* store = backingStore())
            store->resize(size());
    }
}

OverlayWindow::~OverlayWindow() = default;

QPaintEngine* OverlayWindow::paintEngine() const
{
    // Drawn over the X connection: Qt has no engine to paint this window with.
    return direct_ ? nullptr : QWidget::paintEngine();
}

void OverlayWindow::present()
{
    if (QGuiApplication::platformName() == QLatin1String("wayland")) {
        if (QWindow* window = windowHandle())
            window->setScreen(target_.screen);
        showFullScreen();
    } else {
        show();
    }
}

bool OverlayWindow::fits(const QScreen* screen) const
{
    return screen == target_.screen && screen->geometry() == target_.geometry
           && screen->devicePixelRatio() == target_.devicePixelRatio;
}

void OverlayWindow::setTargetScreen(const ScreenImage& frozen)
{
    target_ = frozen;
    if (frozen.screen)
        setScreen(frozen.screen);
    setGeometry(frozen.geometry);
    hasPainted_ = false;
    paintedCrosshair_.reset();
    paintedSelection_.reset();
}

std::optional<QRectF> OverlayWindow::localRect(const QRectF& screenRect) const
{
    const QRectF part = screenRect.intersected(QRectF(target_.geometry));
    if (part.isEmpty())
        return std::nullopt;
    return part.translated(-QPointF(target_.geometry.topLeft()));
}

std::optional<QPointF> OverlayWindow::crosshair() const
{
    // Only on the screen under the pointer, across that whole screen.
    const auto& pointer = coordinator_->currentMouseLocation();
    if (!pointer)
        return std::nullopt;
    const QPointF p = *pointer - QPointF(target_.geometry.topLeft());
    if (!QRectF(QPointF(), QSizeF(target_.geometry.size())).contains(p))
        return std::nullopt;
    return p;
}

std::optional<QRectF> OverlayWindow::selection() const
{
    const auto& selection = coordinator_->selectionRect();
    return selection ? localRect(*selection) : std::nullopt;
}

QRegion OverlayWindow::marksRegion(const std::optional<QPointF>& crosshair, const std::optional<QRectF>& selection) const
{
    QRegion region;
    if (crosshair) {
        const int x = int(std::floor(crosshair->x()));
        const int y = int(std::floor(crosshair->y()));
        region += QRect(x - 1, 0, 3, height());
        region += QRect(0, y - 1, width(), 3);
    }
    if (selection)
        region += selection->adjusted(-2, -2, 2, 2).toAlignedRect();
    return region;
}

void OverlayWindow::refresh()
{
    if (!hasPainted_) {
        update();
        return;
    }
    const std::optional<QPointF> nowCrosshair = crosshair();
    const std::optional<QRectF> nowSelection = selection();
    if (nowCrosshair == paintedCrosshair_ && nowSelection == paintedSelection_)
        return;
    update(marksRegion(paintedCrosshair_, paintedSelection_) + marksRegion(nowCrosshair, nowSelection));
}

void OverlayWindow::paintEvent(QPaintEvent* event)
{
    if (!direct_) {
        QPainter painter(this);
        paintParts(painter, event->region());
        hasPainted_ = true;
        return;
    }
    const qreal dpr = target_.devicePixelRatio;
    QRegion deviceArea;
    for (const QRect& part : event->region())
        deviceArea += toDevice(part, dpr).toAlignedRect();
    direct_->paint(deviceArea, [this, dpr](QImage& image, const QRect& band) {
        QPainter painter(&image);
        painter.translate(-band.topLeft());
        painter.scale(dpr, dpr);
        paintParts(painter, toLogical(band, dpr).toAlignedRect());
    });
    hasPainted_ = true;
}

void OverlayWindow::paintParts(QPainter& painter, const QRegion& parts)
{
    const qreal dpr = target_.devicePixelRatio;

    // The screen as it was under black at half opacity; only the parts asked for, since a
    // move of the pointer changes a few lines of a screen.
    for (const QRect& part : parts) {
        if (!target_.image.isNull())
            painter.drawImage(QRectF(part), target_.image, toDevice(part, dpr));
        painter.fillRect(part, QColor(0, 0, 0, 128));
    }

    paintedCrosshair_ = crosshair();
    if (paintedCrosshair_) {
        const QPointF p = *paintedCrosshair_;
        painter.setPen(QPen(Qt::white, 1));
        painter.drawLine(QPointF(p.x(), 0), QPointF(p.x(), height()));
        painter.drawLine(QPointF(0, p.y()), QPointF(width(), p.y()));
    }

    // The selection shows the screen as it was, with a white border just outside it.
    paintedSelection_ = selection();
    if (paintedSelection_) {
        const QRectF r = *paintedSelection_;
        painter.setPen(QPen(Qt::white, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r.adjusted(-0.5, -0.5, 0.5, 0.5));
        painter.drawImage(r, target_.image, toDevice(r, dpr));
    }
}

// Wayland tells a client no window's place on the desktop: the window covers its screen, so the
// screen's corner is its own.
QPointF OverlayWindow::globalPoint(const QMouseEvent* event) const
{
    if (QGuiApplication::platformName() == QLatin1String("wayland"))
        return QPointF(target_.geometry.topLeft()) + event->position();
    return event->globalPosition();
}

void OverlayWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        coordinator_->handleMouseDown(globalPoint(event));
}

void OverlayWindow::mouseMoveEvent(QMouseEvent* event)
{
    // With the button down the events keep coming to the window where it went down, so a
    // rectangle may reach across screens.
    if (event->buttons() & Qt::LeftButton)
        coordinator_->handleMouseDragged(globalPoint(event));
    else
        coordinator_->handleMouseMoved(globalPoint(event));
}

void OverlayWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        coordinator_->handleMouseUp();
}

void OverlayWindow::enterEvent(QEnterEvent* event)
{
    setCursor(Qt::CrossCursor);
    // Where the pointer is when the window comes up under it, before it moves.
    if (!(QGuiApplication::mouseButtons() & Qt::LeftButton))
        coordinator_->handleMouseMoved(QPointF(target_.geometry.topLeft()) + event->position());
}
