#include "app/OverlayController.h"

#include "app/AppViewModel.h"
#include "app/CaptureHandOff.h"
#include "app/OverlayWindow.h"
#include "app/StatusBarControl.h"
#include "platform/DebugLog.h"
#include "platform/DesktopPlatform.h"
#include "platform/ScreenCapture.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <utility>

OverlayController::OverlayController(StatusBarControl* statusBarManager, AppViewModel* appViewModel,
                                     std::unique_ptr<ScreenCapture> capture)
    : statusBarManager_(statusBarManager),
      appViewModel_(appViewModel),
      handOff_(std::make_unique<CaptureHandOff>(statusBarManager, appViewModel)),
      capture_(capture ? std::move(capture) : DesktopPlatform::current().makeScreenCapture())
{
    handOff_->isOverlayShown = [this] { return isShown_; };
}

OverlayController::~OverlayController()
{
    removeKeyMonitor();
    qDeleteAll(overlayWindows_);
    qDeleteAll(preparedWindows_);
}

void OverlayController::resetSelection()
{
    selectionRect_.reset();
    startPoint_.reset();
    currentMouseLocation_.reset();
    isSelecting_ = false;
}

void OverlayController::show()
{
    // The overlay on screen stays as it is: a new shot now would photograph it.
    if (isShown_) {
        debugLog(QStringLiteral("OverlayController: already shown; no new shot"));
        return;
    }
    resetSelection();
    prepareWindows();
    // Freeze the screens before anything of ours covers them. A portal answers later, and a
    // newer snip's request replaces a pending one.
    const quint64 request = ++captureRequest_;
    auto returned = std::make_shared<bool>(false);
    awaitingCapture_ = true;
    capture_->grabAllScreens(this, [this, request, returned](ScreenCapture::Result result) {
        if (request != captureRequest_)
            return;
        awaitingCapture_ = false;
        if (!result.grab) {
            // Refused or failed: the user learns why in the popover.
            if (statusBarManager_)
                statusBarManager_->showCaptureFailure(result.reason);
            return;
        }
        // The screens may have changed while the portal took its time.
        if (*returned)
            prepareWindows();
        showFrozen(std::move(*result.grab));
    });
    *returned = true;
}

void OverlayController::showFrozen(ScreenGrab frozen)
{
    frozen_ = std::move(frozen);
    dropShownWindows();
    // Both follow the order of the screens, taken with no event in between.
    overlayWindows_ = std::exchange(preparedWindows_, {});
    for (qsizetype i = 0; i < overlayWindows_.size(); ++i)
        overlayWindows_[i]->setTargetScreen(frozen_.screens.value(i));
    installKeyMonitor();
    // A Wayland client learns where the pointer is only when it enters one of its windows: the
    // crosshair waits for that rather than standing at a guess.
    if (QGuiApplication::platformName() == QLatin1String("wayland"))
        currentMouseLocation_.reset();
    else
        currentMouseLocation_ = QPointF(QCursor::pos());
    isShown_ = !overlayWindows_.isEmpty();
    for (OverlayWindow* window : std::as_const(overlayWindows_)) {
        window->present();
        window->raise();
    }
    if (!overlayWindows_.isEmpty()) {
        overlayWindows_.first()->activateWindow();
        grabKeyboardWhenMapped(50);
    }
    refreshOverlays();
    debugLog(QStringLiteral("OverlayController: shown on %1 screen(s)").arg(overlayWindows_.size()));
}

void OverlayController::prepare()
{
    if (!isShown_)
        prepareWindows();
}

void OverlayController::dropShownWindows()
{
    for (OverlayWindow* window : std::as_const(overlayWindows_)) {
        window->hide();
        window->deleteLater();
    }
    overlayWindows_.clear();
}

// Windows made before the key spare the snip their creation. They are kept only for the
// screens as they are: a screen added, removed or resized since gets a window of its own.
void OverlayController::prepareWindows()
{
    QList<OverlayWindow*> ready;
    for (QScreen* screen : QGuiApplication::screens()) {
        const auto fitting = std::find_if(preparedWindows_.begin(), preparedWindows_.end(),
                                          [screen](const OverlayWindow* window) { return window->fits(screen); });
        if (fitting != preparedWindows_.end()) {
            ready.append(*fitting);
            preparedWindows_.erase(fitting);
        } else {
            ready.append(new OverlayWindow(screen, this));
        }
    }
    qDeleteAll(preparedWindows_);
    preparedWindows_ = ready;
}

// Escape must reach us while another application has the focus, so the first overlay takes
// the keyboard once the server shows it (a grab of a window not yet mapped is refused).
void OverlayController::grabKeyboardWhenMapped(int attemptsLeft)
{
    const quint64 generation = ++showGeneration_;
    auto attempt = std::make_shared<std::function<void(int)>>();
    *attempt = [this, generation, attempt](int left) {
        if (generation != showGeneration_ || !isShown_ || overlayWindows_.isEmpty())
            return;
        QWindow* window = overlayWindows_.first()->windowHandle();
        if (window && window->setKeyboardGrabEnabled(true))
            return;
        if (left > 0)
            QTimer::singleShot(10, this, [attempt, left] { (*attempt)(left - 1); });
    };
    (*attempt)(attemptsLeft);
}

void OverlayController::installKeyMonitor()
{
    removeKeyMonitor();
    qApp->installEventFilter(this);
    keyMonitorInstalled_ = true;
}

void OverlayController::removeKeyMonitor()
{
    if (!keyMonitorInstalled_)
        return;
    qApp->removeEventFilter(this);
    keyMonitorInstalled_ = false;
    for (OverlayWindow* window : std::as_const(overlayWindows_)) {
        if (QWindow* handle = window->windowHandle())
            handle->setKeyboardGrabEnabled(false);
    }
}

bool OverlayController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        finishSelection(false);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void OverlayController::hide()
{
    ++showGeneration_;
    removeKeyMonitor();
    // The windows hold full-screen images; let them go now rather than at the next snip, and
    // make empty ones for it once this snip's work is done.
    dropShownWindows();
    isShown_ = false;
    QTimer::singleShot(0, this, &OverlayController::prepare);
}

void OverlayController::handleMouseDown(QPointF point)
{
    startPoint_ = point;
    isSelecting_ = true;
    currentMouseLocation_ = point;
    selectionRect_.reset();
    refreshOverlays();
}

void OverlayController::handleMouseDragged(QPointF point)
{
    if (!startPoint_)
        return;
    currentMouseLocation_ = point;
    const QPointF start = *startPoint_;
    selectionRect_ = QRectF(QPointF(std::min(point.x(), start.x()), std::min(point.y(), start.y())),
                            QSizeF(std::abs(point.x() - start.x()), std::abs(point.y() - start.y())));
    refreshOverlays();
}

void OverlayController::handleMouseUp()
{
    if (isSelecting_ && selectionRect_ && selectionRect_->width() >= minimumSelection
        && selectionRect_->height() >= minimumSelection) {
        const bool captured = handOff_->captureSelection(*selectionRect_, frozen_);
        finishSelection(captured);
    } else {
        finishSelection(false);
    }
}

void OverlayController::handleMouseMoved(QPointF point)
{
    currentMouseLocation_ = point;
    refreshOverlays();
}

void OverlayController::finishSelection(bool captured)
{
    if (!isShown_)
        return;
    debugLog(QStringLiteral("OverlayController: selection ended, captured: %1").arg(captured ? "yes" : "no"));
    resetSelection();
    hide();
    refreshOverlays();
    frozen_ = ScreenGrab();
    if (captured) {
        // A snip to chat opens the popover on the chat by itself.
        if (appViewModel_ && appViewModel_->isOrbiquellActive)
            return;
        if (statusBarManager_)
            statusBarManager_->showLoading();
    } else if (statusBarManager_) {
        statusBarManager_->closePopover();
    }
}

void OverlayController::refreshOverlays()
{
    for (OverlayWindow* window : std::as_const(overlayWindows_))
        window->refresh();
}
