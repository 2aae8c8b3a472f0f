#pragma once

#include <QString>

// The popover's screens, in this order. The first screen after start is `history`.
enum class ViewType { main, history, chat, settings, chatHistory, fileToText };

inline constexpr ViewType allViewTypes[] = {ViewType::main,     ViewType::history,     ViewType::chat,
                                            ViewType::settings, ViewType::chatHistory, ViewType::fileToText};

// The case name, e.g. "chatHistory" (for tests and debug lines).
QString viewTypeName(ViewType type);
