#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What `orbiquell --snip` and its kin ask of the running program, so that any desktop's own
// keyboard-shortcut settings can bind the hot-key actions and the popover to a command.
enum class CommandLineAction { snip, snipToChat, newChat, show };

namespace CommandLineActions {

// The option that names an action ("--snip", "--snip-to-chat", "--new-chat", "--show").
QString option(CommandLineAction action);
// The action named by one argument or by a message handed over by a second start; none for
// anything else (a URL, an unknown option).
std::optional<CommandLineAction> fromOption(const QString& text);
// The first action among the program's arguments (the program's own name, first, is skipped).
std::optional<CommandLineAction> fromArguments(const QStringList& arguments);

}  // namespace CommandLineActions
