#pragma once

#include "app/StatusBarControl.h"
#include "app/ViewType.h"
#include "shell/Screens.h"

#include <QColor>
#include <QObject>
#include <QSize>

#include <functional>

class AppViewModel;
class RootView;
class TrayPopoverHost;

// Owns the tray icon and the popover that hosts every screen: sizes the popover for the screen
// it shows, keeps it on the screen, closes it when the application loses focus, and offers the
// show operations the rest of the program uses.
struct StatusBarOptions {
    Screens screens = appScreens();
    bool forceWindowMode = false;  // behave as if no tray host ran
};

class StatusBarManager : public QObject, public StatusBarControl {
    Q_OBJECT
public:
    using Options = StatusBarOptions;
    StatusBarManager(std::function<void()> takeScreenshotAction, AppViewModel* viewModel, Options options);
    StatusBarManager(std::function<void()> takeScreenshotAction, AppViewModel* viewModel)
        : StatusBarManager(std::move(takeScreenshotAction), viewModel, Options()) {}
    ~StatusBarManager() override;

    // The content size for a screen: 650x450 for the chat screens (750x550 with the large
    // chat window preference), 550x450 otherwise.
    static QSize popoverSize(ViewType view, bool chatWindowSizeLarge);

    // StatusBarControl
    bool hasStatusItem() const override;
    bool isPopoverShown() const override;
    void showPopover() override;
    void closePopover() override;
    void showHistory() override;
    void showLoading() override;
    void showResult(const QString& text) override;
    void showCaptureFailure(const QString& reason) override;
    void activateApplication() override;

    void togglePopover();
    void openSettings();
    void resizePopover(ViewType view);
    void applySizeSetting();

    bool shouldShowPopover() const { return shouldShowPopover_; }
    void setShouldShowPopover(bool value);

    TrayPopoverHost* host() const { return host_; }
    RootView* rootView() const { return rootView_; }
    AppViewModel* viewModel() const { return viewModel_; }
    std::function<void()> takeScreenshotAction() const { return takeScreenshotAction_; }

signals:
    void shouldShowPopoverChanged(bool value);

private:
    bool chatWindowSizeLarge() const;
    // The tray icon in the ink that stands out on the panel it sits on.
    void refreshTrayIcon();

    std::function<void()> takeScreenshotAction_;
    AppViewModel* viewModel_;
    RootView* rootView_ = nullptr;
    TrayPopoverHost* host_ = nullptr;
    bool shouldShowPopover_ = false;
    QColor trayInk_;
};
