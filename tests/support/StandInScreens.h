#pragma once

#include "kit/Palette.h"
#include "shell/Screens.h"

#include <QLabel>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

// Every screen as a plain widget on the app background showing its name: tests of the root view,
// the status bar and the delegate that do not need the real screens.
inline Screens standInScreens()
{
    auto named = [](const char* name) -> ScreenFactory {
        return [name = QString::fromLatin1(name)](const ScreenContext&) -> QWidget* {
            auto* screen = new QWidget;
            screen->setObjectName(name);
            bindBackground(screen, &Color::appBackground);
            auto* layout = new QVBoxLayout(screen);
            auto* title = new QLabel(name);
            title->setTextFormat(Qt::PlainText);
            title->setAlignment(Qt::AlignCenter);
            layout->addWidget(title);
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
