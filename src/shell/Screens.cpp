/*
 * Connects view types to the functions that build their screens. appScreens() fills the table with
 * the real screens, and forView() picks an entry; each factory passes on just the parts of the
 * context its screen takes.
 */
#include "shell/Screens.h"

#include "shell/PopoverView.h"
#include "shell/StatusBarManager.h"
#include "chat/ChatHistoryView.h"
#include "chat/ChatView.h"
#include "filetotext/FileToTextView.h"
#include "rendering/HistoryView.h"
#include "shell/LoginView.h"
#include "settings/SettingsView.h"

// Returns a reference into this object, which must outlive its use. The login factory is not
// reachable from here, as no view type leads to it; a value outside the listed cases falls back to
// history.
const ScreenFactory& Screens::forView(ViewType view) const
{
    switch (view) {
    case ViewType::main: return main;
    case ViewType::history: return history;
    case ViewType::chat: return chat;
    case ViewType::settings: return settings;
    case ViewType::chatHistory: return chatHistory;
    case ViewType::fileToText: return fileToText;
    }
    return history;
}

// The factories give their widgets no parent, so the caller must take ownership, as RootView does
// by adding them to its layout.
Screens appScreens()
{
    Screens screens;
    screens.main = [](const ScreenContext& c) -> QWidget* { return new PopoverView(c.viewModel, c.takeScreenshotAction); };
    screens.history = [](const ScreenContext& c) -> QWidget* {
        return new HistoryView(c.viewModel, c.statusBarManager, c.takeScreenshotAction);
    };
    screens.login = [](const ScreenContext& c) -> QWidget* { return new LoginView(c.viewModel); };
    screens.settings = [](const ScreenContext& c) -> QWidget* { return new SettingsView(c.viewModel, c.shortcuts); };
    screens.fileToText = [](const ScreenContext& c) -> QWidget* { return new FileToTextView(c.viewModel, c.showPopover); };
    screens.chat = [](const ScreenContext& c) -> QWidget* { return new ChatView(c.viewModel, c.showPopover); };
    screens.chatHistory = [](const ScreenContext& c) -> QWidget* { return new ChatHistoryView(c.viewModel); };
    return screens;
}
