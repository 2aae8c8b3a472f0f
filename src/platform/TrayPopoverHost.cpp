#include "platform/TrayPopoverHost.h"

#include "platform/DebugLog.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPropertyAnimation>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <QWindow>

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

int slideLeftX(const QRect& frame, int newWidth, const QRect& available)
{
    const int right = frame.left() + newWidth;
    const int visibleRight = available.right() + 1;
    if (right <= visibleRight)
        return frame.left();
    int x = frame.left() - (right - visibleRight + screenMargin);
    if (x <= available.left() + screenMargin)
        x = available.left() + screenMargin;
    return qMin(x, frame.left());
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
        // The press on the icon took the focus from the popup and closed it: that click
        // meant "close", so it must not open the popup again.
        if (closedByFocusLoss_.isValid() && closedByFocusLoss_.elapsed() < 400) {
            closedByFocusLoss_.invalidate();
            return;
        }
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
    window_->resize(size);
    if (tray_) {
        const QRect anchor = anchorRect();
        const QRect available = availableGeometryFor(anchor);
        if (available.isValid())
            window_->move(PopoverPlacement::position(anchor, size, available));
    }
    const bool exposed = window_->windowHandle() && window_->windowHandle()->isExposed();
    if (!tray_ && window_->isVisible() && (!window_->isActiveWindow() || !exposed)) {
        // As a plain window it may have been minimised or unmapped by the desktop while Qt still
        // counts it as shown (and, with no window manager, even as active): map it afresh so it
        // really comes back.
        window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
        window_->hide();
    }
    window_->show();
    activate();
    if (!shown_) {
        shown_ = true;
        emit shownChanged(true);
    }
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
    const QRect frame = window_->geometry();
    window_->resize(size);
    if (!tray_)
        return;
    const QRect available = availableGeometryFor(frame);
    if (!available.isValid())
        return;
    const int x = PopoverPlacement::slideLeftX(frame, size.width(), available);
    if (x == frame.left())
        return;
    if (!slide_) {
        slide_ = new QPropertyAnimation(window_, "pos", this);
        slide_->setEasingCurve(QEasingCurve::InOutCubic);
    }
    slide_->stop();
    slide_->setDuration(animationMs);
    slide_->setStartValue(window_->pos());
    slide_->setEndValue(QPoint(x, window_->pos().y()));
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
    // A dialog of our own (a file chooser) keeps the application active; anything else closes.
    closedByFocusLoss_.start();
    close();
}

bool TrayPopoverHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_) {
        if (event->type() == QEvent::Hide && shown_ && !window_->isVisible()) {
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
