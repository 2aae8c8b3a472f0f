#pragma once

#include "../app/AppTestDoubles.h"

#include "app/AppViewModel.h"
#include "kit/TopBarButton.h"
#include "platform/TrayPopoverHost.h"
#include "shell/AppDelegate.h"
#include "shell/StatusBarManager.h"

#include <memory>

// The program as started for a signed-in user, with the real screen table; its popover a window
// on the test's display (no tray host), shown at once.
struct SignedInProgram {
    FakeAccount account;
    std::unique_ptr<AppDelegate> delegate;

    SignedInProgram()
    {
        account.loggedIn = true;
        AppDelegate::Services services;
        services.account = &account;
        services.makeStatusBarManager = [](std::function<void()> action, AppViewModel* viewModel) {
            StatusBarManager::Options options;
            options.forceWindowMode = true;
            return std::make_unique<StatusBarManager>(std::move(action), viewModel, options);
        };
        AppDelegate::Intervals intervals;
        intervals.popoverDelayMs = 0;
        delegate = std::make_unique<AppDelegate>(std::move(services), intervals);
        delegate->applicationDidFinishLaunching();
    }
    AppViewModel* model() const { return delegate->appViewModel(); }
    StatusBarManager* manager() const { return delegate->statusBarManager(); }
    QWidget* window() const { return manager()->host()->window(); }
};

// The header button of `screen` with the symbol `symbol`, or null.
inline TopBarButton* headerButton(QWidget* screen, const QString& symbol)
{
    for (TopBarButton* button : screen->findChildren<TopBarButton*>())
        if (button->systemName() == symbol)
            return button;
    return nullptr;
}
