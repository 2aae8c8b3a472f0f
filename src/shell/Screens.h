#pragma once

#include "app/Shortcuts.h"
#include "app/ViewType.h"

#include <functional>

class AppViewModel;
class QWidget;
class StatusBarManager;

// What the root view hands each screen it builds.
struct ScreenContext {
    AppViewModel* viewModel = nullptr;
    StatusBarManager* statusBarManager = nullptr;
    // Starts a LaTeX snip (the status bar's take-screenshot action).
    std::function<void()> takeScreenshotAction;
    // Shows the popover again under the tray icon and raises it.
    std::function<void()> showPopover;
    // For the settings screen: the hot-key file as it is now (the defaults when unreadable).
    Shortcuts shortcuts = Shortcuts::defaults();
};

using ScreenFactory = std::function<QWidget*(const ScreenContext&)>;

// One factory per screen; the root view builds the screen anew each time it switches to it.
struct Screens {
    ScreenFactory login;
    ScreenFactory main;
    ScreenFactory history;
    ScreenFactory chat;
    ScreenFactory settings;
    ScreenFactory chatHistory;
    ScreenFactory fileToText;

    const ScreenFactory& forView(ViewType view) const;
};

// The program's screens.
Screens appScreens();
