#include "app/CommandLineAction.h"

#include <gtest/gtest.h>

using namespace CommandLineActions;

// Each action's option reads back as that action, from the arguments and from a handed-over
// message; URLs, unknown options and look-alikes name none.
TEST(CommandLineAction, OptionsNameTheirActionsAndNothingElseDoes)
{
    for (CommandLineAction action :
         {CommandLineAction::snip, CommandLineAction::snipToChat, CommandLineAction::newChat, CommandLineAction::show}) {
        EXPECT_EQ(fromOption(option(action)), action);
        EXPECT_EQ(fromArguments({QStringLiteral("orbiquell"), option(action)}), action);
    }
    EXPECT_EQ(option(CommandLineAction::snipToChat), QStringLiteral("--snip-to-chat"));
    for (const char* text : {"", "orbiquell://auth?token=t", "--SNIP", "-snip", "--snip ", "snip", "--snip=1", "--new_chat"})
        EXPECT_EQ(fromOption(QString::fromLatin1(text)), std::nullopt) << text;
    // The program's own name never counts, and the first action wins.
    EXPECT_EQ(fromArguments({QStringLiteral("--show")}), std::nullopt);
    EXPECT_EQ(fromArguments({QStringLiteral("orbiquell"), QStringLiteral("--verbose"), QStringLiteral("--new-chat"),
                             QStringLiteral("--snip")}),
              CommandLineAction::newChat);
}
