/*
 * Drives a root view through its view model alone: setting the current view to history, then
 * settings, then history again must swap the shown screen each time, with the history screen
 * recognised by its type.
 */
#include "app/AppViewModel.h"
#include "shell/RootView.h"
#include "shell/Screens.h"
#include "rendering/HistoryView.h"

#include <gtest/gtest.h>

TEST(HistoryScreen, TheRootViewShowsTheSnipHistoryForTheHistoryScreen)
{
    AppViewModel model(nullptr);
    model.setIsLoggedIn(true);
    model.setCurrentView(ViewType::history);
    RootView root(&model, nullptr, [] {}, appScreens());
    EXPECT_NE(qobject_cast<HistoryView*>(root.currentScreen()), nullptr);
    model.setCurrentView(ViewType::settings);
    EXPECT_EQ(qobject_cast<HistoryView*>(root.currentScreen()), nullptr);
    model.setCurrentView(ViewType::history);
    EXPECT_NE(qobject_cast<HistoryView*>(root.currentScreen()), nullptr);
}
