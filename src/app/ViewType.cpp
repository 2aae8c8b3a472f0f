/*
 * Gives each screen its case name as text.
 */
#include "app/ViewType.h"

QString viewTypeName(ViewType type)
{
    // Without a default case, compilers can warn when a new screen has no name here.
    switch (type) {
    case ViewType::main: return QStringLiteral("main");
    case ViewType::history: return QStringLiteral("history");
    case ViewType::chat: return QStringLiteral("chat");
    case ViewType::settings: return QStringLiteral("settings");
    case ViewType::chatHistory: return QStringLiteral("chatHistory");
    case ViewType::fileToText: return QStringLiteral("fileToText");
    }
    return {};
}
