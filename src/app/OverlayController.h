#pragma once

#include "app/SnipOverlay.h"
#include "platform/ScreenCapture.h"
#include "platform/ScreenGrab.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>

#include <memory>
#include <optional>

class AppViewModel;
class CaptureHandOff;
class OverlayWindow;
class StatusBarControl;

// The selection overlay of a snip: freezes every screen, covers each with an OverlayWindow,
// follows the drag, and hands a large enough rectangle to the capture. Escape, a click without
// a drag or a rectangle under 10 x 10 cancels. Main thread only.
class OverlayController : public QObject, public SnipOverlay {
    Q_OBJECT
public:
    // Without a capture of its own, the overlay takes the screens the session's way.
    OverlayController(StatusBarControl* statusBarManager, AppViewModel* appViewModel,
                      std::unique_ptr<ScreenCapture> capture = nullptr);
    ~OverlayController() override;

    void show() override;
    void prepare() override;
    void hide();
    void handleMouseDown(QPointF point);
    void handleMouseDragged(QPointF point);
    void handleMouseUp();
    void handleMouseMoved(QPointF point);
    void finishSelection(bool captured);
    void refreshOverlays();

    bool isShown() const override { return isShown_; }
    // A snip waits for the screens' images (a portal answers later).
    bool isAwaitingCapture() const { return awaitingCapture_; }
    // The windows of the current overlay, one per screen, in the order of the screens.
    const QList<OverlayWindow*>& overlayWindows() const { return overlayWindows_; }
    const std::optional<QRectF>& selectionRect() const { return selectionRect_; }
    const std::optional<QPointF>& currentMouseLocation() const { return currentMouseLocation_; }
    CaptureHandOff& handOff() { return *handOff_; }

    static constexpr qreal minimumSelection = 10;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showFrozen(ScreenGrab frozen);
    void resetSelection();
    void prepareWindows();
    void dropShownWindows();
    void installKeyMonitor();
    void removeKeyMonitor();
    void grabKeyboardWhenMapped(int attemptsLeft);

    StatusBarControl* statusBarManager_;
    QPointer<AppViewModel> appViewModel_;
    std::unique_ptr<CaptureHandOff> handOff_;
    std::unique_ptr<ScreenCapture> capture_;
    ScreenGrab frozen_;
    QList<OverlayWindow*> overlayWindows_;  // owned
    QList<OverlayWindow*> preparedWindows_;  // owned, hidden, one per screen, for the next snip
    std::optional<QRectF> selectionRect_;
    std::optional<QPointF> currentMouseLocation_;
    std::optional<QPointF> startPoint_;
    bool isSelecting_ = false;
    bool isShown_ = false;
    bool keyMonitorInstalled_ = false;
    bool awaitingCapture_ = false;
    quint64 captureRequest_ = 0;
    quint64 showGeneration_ = 0;
};
