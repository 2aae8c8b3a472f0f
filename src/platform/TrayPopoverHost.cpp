#include "platform/TrayPopoverHost.h"

#include "platform/DebugLog.h"
#include "platform/X11Pixels.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QPropertyAnimation>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace PopoverPlacement {

QPoint position(const QRect& anchor, const QSize& size, const QRect& available)
{
    int x = anchor.x() + anchor.width() / 2 - size.width() / 2;
    int y = anchor.bottom() + 1 + anchorGap;
    // A panel at the bottom of the screen: hang the popup above the icon instead.
    if (y + size.height() > available.bottom() + 1 && anchor.top() - anchorGap - size.height() >= available.top())
        y = anchor.top() - anchorGap - size.height();
    y = qMax(y, available.top());

    const int visibleRight = available.right() + 1;
    if (x + size.width() > visibleRight)
        x -= x + size.width() - visibleRight + screenMargin;
    if (x < available.left() + screenMargin)
        x = available.left() + screenMargin;
    return {x, y};
}

}  // namespace PopoverPlacement

TrayPopoverHost::TrayPopoverHost(QWidget* content, const QIcon& trayIcon, bool forceWindowMode, QObject* parent)
    : QObject(parent), icon_(trayIcon), window_(content)
{
    if (!forceWindowMode && QSystemTrayIcon::isSystemTrayAvailable()) {
        createTray();
    } else {
        content->setWindowFlags(Qt::Window);
        if (!forceWindowMode) {
            trayCheck_ = new QTimer(this);
            trayCheck_->setInterval(trayCheckIntervalMs);
            connect(trayCheck_, &QTimer::timeout, this, [this] {
                if (!QSystemTrayIcon::isSystemTrayAvailable())
                    return;
                trayCheck_->stop();
                debugLog(QStringLiteral("TrayPopoverHost: a system tray appeared; the window becomes its popover"));
                const bool wasShown = isShown();
                const QSize size = window_ ? window_->size() : QSize();
                createTray();
                if (wasShown)
                    show(size);
            });
            trayCheck_->start();
        }
    }
    content->setWindowTitle(QStringLiteral("Orbiquell"));
    content->installEventFilter(this);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &TrayPopoverHost::onApplicationStateChanged);
}

void TrayPopoverHost::createTray()
{
    if (window_) {
        // New window flags hide the window; the caller shows it again where it belongs.
        window_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    }
    tray_ = new QSystemTrayIcon(icon_, this);
    tray_->setToolTip(QStringLiteral("Orbiquell"));
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
            return;
        emit trayClicked();
    });
    tray_->show();
}

TrayPopoverHost::~TrayPopoverHost()
{
    delete window_.data();
}

bool TrayPopoverHost::isShown() const
{
    return window_ && window_->isVisible();
}

void TrayPopoverHost::setTrayIcon(const QIcon& icon)
{
    icon_ = icon;
    if (tray_)
        tray_->setIcon(icon);
}

QRect TrayPopoverHost::anchorRect() const
{
    if (tray_) {
        const QRect geometry = tray_->geometry();
        if (geometry.isValid() && !geometry.isEmpty())
            return geometry;
    }
    return QRect(QCursor::pos(), QSize(1, 1));
}

QRect TrayPopoverHost::availableGeometryFor(const QRect& anchor) const
{
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void TrayPopoverHost::show(const QSize& size)
{
    if (!window_)
        return;
    if (slide_)
        slide_->stop();
    setWindowSize(size);
    if (tray_) {
        anchor_ = anchorRect();
        const QRect available = availableGeometryFor(anchor_);
        if (available.isValid())
            window_->move(PopoverPlacement::position(anchor_, size, available));
    }
    const bool exposed = window_->windowHandle() && window_->windowHandle()->isExposed();
    if (!tray_ && window_->isVisible() && (!window_->isActiveWindow() || !exposed)) {
        // As a plain window it may have been minimised or unmapped by the desktop while Qt still
        // counts it as shown (and, with no window manager, even as active): map it afresh so it
        // really comes back.
        window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
        window_->hide();
    }
    if (!shown_)
        hadFocus_ = false;
    window_->show();
    activate();
    if (!shown_) {
        shown_ = true;
        emit shownChanged(true);
    }
}

void TrayPopoverHost::setWindowSize(const QSize& size)
{
    // A screen of fixed size holds the window's least size up until its layout is next run, which
    // comes after the switch to another screen: the size would stay clamped to the old screen's.
    if (QLayout* layout = window_->layout())
        layout->activate();
    // Equal least and greatest sizes: a tiling compositor floats such a window at its size
    // instead of fitting it into a tile and cutting it off.
    window_->setFixedSize(size);
}

void TrayPopoverHost::close()
{
    if (!window_ || !window_->isVisible())
        return;
    // Dialogs opened from a screen end first, whichever way the popup closes.
    const auto dialogs = window_->findChildren<QDialog*>();
    for (QDialog* dialog : dialogs)
        if (dialog->isVisible())
            dialog->reject();
    window_->hide();
}

void TrayPopoverHost::resizeShown(const QSize& size, int animationMs)
{
    if (!isShown())
        return;
    setWindowSize(size);
    if (!tray_)
        return;
    if (!anchor_.isValid())
        anchor_ = anchorRect();
    const QRect available = availableGeometryFor(anchor_);
    if (!available.isValid())
        return;
    const QPoint target = PopoverPlacement::position(anchor_, size, available);
    if (!slide_) {
        slide_ = new QPropertyAnimation(window_, "pos", this);
        slide_->setEasingCurve(QEasingCurve::InOutCubic);
    }
    slide_->stop();
    if (target == window_->pos())
        return;
    slide_->setDuration(animationMs);
    slide_->setStartValue(window_->pos());
    slide_->setEndValue(target);
    slide_->start();
}

void TrayPopoverHost::activate()
{
    if (!isShown())
        return;
    window_->raise();
    window_->activateWindow();
}

void TrayPopoverHost::onApplicationStateChanged(Qt::ApplicationState state)
{
    if (!tray_ || state == Qt::ApplicationActive || !isShown())
        return;
    // The toolkit calls the application inactive when no focus-in followed a focus-out within
    // 400 ms of its own time: a main thread busy building a screen on a loaded machine lets that
    // guess fire although the focus came back meanwhile, and a focus lost while the popup maps
    // was never the popup's. The X server knows where the focus is now.
    if (!hadFocus_ || !focusIsWithAnotherProgram()) {
        debugLog(QStringLiteral("TrayPopoverHost: the focus left for a moment; the popover stays"));
        return;
    }
    close();
}

namespace {

// The child of the root window that holds `window` (none when the tree cannot be read).
xcb_window_t topLevelOf(xcb_connection_t* connection, xcb_window_t window)
{
    for (int depth = 0; depth < 64 && window != XCB_NONE; ++depth) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
        if (!tree)
            return XCB_NONE;
        const xcb_window_t root = tree->root;
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (parent == root || parent == XCB_NONE)
            return window;
        window = parent;
    }
    return XCB_NONE;
}

}  // namespace

QWidget* TrayPopoverHost::trayIconWidget() const
{
    if (!tray_)
        return nullptr;
    // The toolkit's own window that shows the icon inside the tray host.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("QSystemTrayIconSys") && widget->testAttribute(Qt::WA_WState_Created))
            return widget;
    return nullptr;
}

bool TrayPopoverHost::focusIsWithAnotherProgram() const
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return true;  // no X server to ask: the toolkit's word stands
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    if (!reply)
        return true;
    const xcb_window_t focus = reply->focus;
    std::free(reply);
    // Nobody's window: the focused window went away, which is no move of the user's.
    if (focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT)
        return false;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    if ((focus & ~setup->resource_id_mask) == setup->resource_id_base)
        return false;  // one of this program's windows (a dialog, the tray icon)
    // A tray host may take the focus with the press on the icon; that click is the icon's own,
    // and it decides by itself whether the popup closes.
    if (QWidget* icon = trayIconWidget()) {
        const xcb_window_t host = topLevelOf(connection, xcb_window_t(icon->winId()));
        if (host != XCB_NONE && topLevelOf(connection, focus) == host)
            return false;
    }
    return true;
}

namespace {

// The pixels shown on the screen inside `area` (device pixels of the root window), as the X
// server has them; null when it keeps them in another layout or cannot hand them over.
QImage screenPixels(const QRect& area)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection || area.isEmpty())
        return {};
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen || !storesRgb32(connection, screen->root_visual, screen->root_depth))
        return {};
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(area.x()), int16_t(area.y()),
                      uint16_t(area.width()), uint16_t(area.height()), ~0u),
        nullptr);
    QImage image;
    const qsizetype bytesPerLine = qsizetype(area.width()) * 4;
    if (reply && reply->depth == 24 && xcb_get_image_data_length(reply) == bytesPerLine * area.height()) {
        image = QImage(area.size(), QImage::Format_RGB32);
        for (int y = 0; y < area.height(); ++y)
            std::memcpy(image.scanLine(y), xcb_get_image_data(reply) + y * bytesPerLine, size_t(bytesPerLine));
    }
    std::free(reply);
    return image;
}

}  // namespace

QColor TrayPopoverHost::panelColour() const
{
    if (!tray_)
        return {};
    const QRect icon = tray_->geometry();
    QScreen* screen = icon.isValid() ? QGuiApplication::screenAt(icon.center()) : nullptr;
    if (!screen || icon.isEmpty())
        return {};
    // The one-pixel ring around the icon belongs to the panel; the icon's own pixels do not.
    // Qt keeps a screen's top-left corner and scales the rest by its pixel ratio.
    const qreal ratio = screen->devicePixelRatio();
    const QPoint origin = screen->geometry().topLeft();
    const auto toDevice = [&](const QRect& r) {
        return QRect(origin + (r.topLeft() - origin) * ratio, r.size() * ratio);
    };
    const QRect inner = toDevice(icon);
    const QRect ring = inner.adjusted(-1, -1, 1, 1).intersected(toDevice(screen->geometry()));
    const QImage shot = screenPixels(ring);
    if (shot.isNull())
        return {};
    const QRect innerInShot = inner.translated(-ring.topLeft());
    QList<QRgb> pixels;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (!innerInShot.contains(x, y))
                pixels.append(shot.pixel(x, y) | 0xff000000u);
    if (pixels.isEmpty())
        return {};
    // The median by brightness: a neighbouring icon's edge or a separator does not sway it.
    std::sort(pixels.begin(), pixels.end(), [](QRgb a, QRgb b) { return qGray(a) < qGray(b); });
    return QColor(pixels.at(pixels.size() / 2));
}

bool TrayPopoverHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_) {
        if (event->type() == QEvent::WindowActivate && shown_) {
            hadFocus_ = true;
        } else if (event->type() == QEvent::Hide && shown_ && !window_->isVisible()) {
            shown_ = false;
            emit shownChanged(false);
        } else if (event->type() == QEvent::KeyPress && tray_ &&
                   static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            close();
            return true;
        } else if (event->type() == QEvent::Close && !tray_) {
            // The window's close button hides it; quitting is an action of the settings.
            event->ignore();
            window_->hide();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
