#pragma once

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>

class QPropertyAnimation;
class QSystemTrayIcon;
class QTimer;
#include <QWidget>

// Where the popover goes: centred under its anchor (the tray icon), above it when the panel is
// at the bottom, and never closer than `screenMargin` to the right edge of the screen's visible
// area, unless that would bring its left edge closer than the margin to the left edge. Every
// size the popover takes is placed this way, so a screen of another size never leaves it where
// the last one had to go.
namespace PopoverPlacement {
inline constexpr int screenMargin = 20;
inline constexpr int anchorGap = 4;

QPoint position(const QRect& anchor, const QSize& size, const QRect& available);
}  // namespace PopoverPlacement

// A tray icon with one frameless popup window hanging from it. The popup closes on Escape, and
// when the user moved away from it: once it has had the keyboard focus, the focus went to a
// window of another program (a click on the tray host that holds the icon does not count: the
// click itself decides). Without a
// tray host the popup is an ordinary small window with a title bar, so the app stays usable;
// a tray host that comes up later (the panel starts after the app at login) is found by a
// look every `trayCheckIntervalMs`, and the window then becomes the tray's popup for good.
class TrayPopoverHost : public QObject {
    Q_OBJECT
public:
    static constexpr int trayCheckIntervalMs = 1000;

    // Takes ownership of `content`. `forceWindowMode` (tests) acts as if no tray host ran, for
    // the whole run.
    explicit TrayPopoverHost(QWidget* content, const QIcon& trayIcon, bool forceWindowMode = false,
                             QObject* parent = nullptr);
    ~TrayPopoverHost() override;

    bool hasTray() const { return tray_ != nullptr; }
    QSystemTrayIcon* trayIcon() const { return tray_; }
    QWidget* window() const { return window_; }
    bool isShown() const;

    // Shows the popup at `size` under the tray icon (the cursor's screen when the tray reports
    // no geometry).
    void show(const QSize& size);
    // Hides the popup; the dialogs it shows end first (rejected).
    void close();
    // New size while shown; the window slides over `animationMs` to where that size hangs under
    // the tray icon.
    void resizeShown(const QSize& size, int animationMs = 200);
    // Raises the popup and gives it the keyboard focus.
    void activate();
    void setTrayIcon(const QIcon& icon);

    // The tray icon's geometry, or a 1x1 rectangle at the cursor when the tray reports none.
    QRect anchorRect() const;
    // The colour of the panel around the tray icon as drawn on the screen (invalid when there is
    // no tray icon on screen to look around).
    QColor panelColour() const;

signals:
    // The tray icon was clicked: one decision per click, whatever the focus did meanwhile.
    void trayClicked();
    void shownChanged(bool shown);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createTray();
    void onApplicationStateChanged(Qt::ApplicationState state);
    // Whether the keyboard focus is now in a window of another program than this one and the
    // tray host that holds its icon.
    bool focusIsWithAnotherProgram() const;
    QWidget* trayIconWidget() const;
    QRect availableGeometryFor(const QRect& anchor) const;
    // Gives the window exactly `size`, whatever the screen it held last asked for.
    void setWindowSize(const QSize& size);

    QSystemTrayIcon* tray_ = nullptr;
    QIcon icon_;
    QTimer* trayCheck_ = nullptr;
    QPointer<QWidget> window_;
    QPropertyAnimation* slide_ = nullptr;
    bool shown_ = false;
    // Where the popup was last hung from: a later size is placed under the same icon (or point).
    QRect anchor_;
    // The popup has had the keyboard focus since it was last shown.
    bool hadFocus_ = false;
};
