/*
 * Maps actions to their option texts and back by searching one table, so both directions agree; an
 * action missing from it gives an empty string.
 */
#include "app/CommandLineAction.h"

#include <array>
#include <utility>

namespace CommandLineActions {

namespace {

constexpr std::array<std::pair<CommandLineAction, const char*>, 4> options{{
    {CommandLineAction::snip, "--snip"},
    {CommandLineAction::snipToChat, "--snip-to-chat"},
    {CommandLineAction::newChat, "--new-chat"},
    {CommandLineAction::show, "--show"},
}};

}  // namespace

QString option(CommandLineAction action)
{
    for (const auto& [known, text] : options)
        if (known == action)
            return QString::fromLatin1(text);
    return {};
}

std::optional<CommandLineAction> fromOption(const QString& text)
{
    // The match is exact and case-sensitive: "--Snip" or "--snip=1" names no action.
    for (const auto& [action, known] : options)
        if (text == QLatin1String(known))
            return action;
    return std::nullopt;
}

std::optional<CommandLineAction> fromArguments(const QStringList& arguments)
{
    // Unknown arguments are passed over: "orbiquell --x --show --snip" gives show.
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (const auto action = fromOption(arguments[i]))
            return action;
    return std::nullopt;
}

}  // namespace CommandLineActions
