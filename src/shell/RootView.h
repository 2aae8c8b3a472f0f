#pragma once

#include "app/ViewType.h"
#include "shell/Screens.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class AppViewModel;
class StatusBarManager;
class QVBoxLayout;

// The popover's content: the login screen while no user is signed in, otherwise the screen of
// the view model's `currentView`, built anew on every switch.
class RootView : public QWidget {
    Q_OBJECT
public:
    RootView(AppViewModel* viewModel, StatusBarManager* statusBarManager, std::function<void()> takeScreenshotAction,
             Screens screens, QWidget* parent = nullptr);

    QWidget* currentScreen() const { return current_; }
    // Which screen is shown: "login" or the view type's name.
    QString currentScreenName() const { return currentName_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();

    AppViewModel* viewModel_;
    StatusBarManager* statusBarManager_;
    std::function<void()> takeScreenshotAction_;
    Screens screens_;
    QVBoxLayout* layout_;
    QWidget* edge_;  // drawn over every screen
    QPointer<QWidget> current_;
    QString currentName_;
    bool shownLoggedIn_ = false;
    ViewType shownView_ = ViewType::history;
};
