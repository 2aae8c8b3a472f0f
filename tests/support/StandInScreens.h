#pragma once

#include "shell/Screens.h"

#include <QString>
#include <QWidget>

// Every screen as an empty widget named for it: tests of the root view, the status bar and the
// delegate that do not need the real screens.
inline Screens standInScreens()
{
    auto named = [](const char* name) -> ScreenFactory {
        return [name = QString::fromLatin1(name)](const ScreenContext&) -> QWidget* {
            auto* screen = new QWidget;
            screen->setObjectName(name);
            return screen;
        };
    };
    Screens screens;
    screens.login = named("login");
    screens.main = named("main");
    screens.history = named("history");
    screens.chat = named("chat");
    screens.settings = named("settings");
    screens.chatHistory = named("chatHistory");
    screens.fileToText = named("fileToText");
    return screens;
}
