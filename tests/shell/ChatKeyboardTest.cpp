// The chat used from the keyboard through real key presses: once a menu of the chat closes, what
// the user types next goes into the editor.
#include "TrayedApp.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace TrayTest;

// Keys are sent with xdotool to the X server, while the program's state is read by asking it
// through `t.app`. Each step waits for its effect before the next input, because a key goes to
// whatever holds the focus at that moment.
TEST(ChatKeyboard, TypingAfterTheModelMenuIsClosedWithEscapeGoesIntoTheEditor)
{
    TrayedApp t;
    ASSERT_TRUE(t.start()) << (t.app ? t.app->all().toStdString() : "");
    t.x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+w")});
    ASSERT_TRUE(t.app->waitFor(QStringLiteral("^view 2$")).hasMatch()) << t.app->all().toStdString();
    // The editor has the keys before the menu opens, so the later check shows the focus coming
    // back, not arriving for the first time.
    ASSERT_FALSE(t.app->waitForPlace(QStringLiteral("typing"), QStringLiteral("chatEditor")).isEmpty());

    ASSERT_TRUE(t.app->click(QStringLiteral("modelSelectorLabel")));
    ASSERT_FALSE(t.app->waitForPlace(QStringLiteral("where"), QStringLiteral("modelMenu")).isEmpty());
    t.x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
    // An empty place means the menu is no longer shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.app->ask(QStringLiteral("where"), QStringLiteral("modelMenu")).isEmpty(); }, 20000));
    EXPECT_FALSE(visiblePopover(t.x).isEmpty()) << "Escape closed the menu, not the popover";
    ASSERT_FALSE(t.app->waitForPlace(QStringLiteral("typing"), QStringLiteral("chatEditor")).isEmpty())
        << "the editor holds the keys again";
    t.x.run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("hello")});
    // Letters arrive one by one, so a partial text such as "hel" does not end the wait.
    EXPECT_EQ(t.app->waitForText(QStringLiteral("chatEditor"), [](const QString& s) { return s == QStringLiteral("hello"); }, 20000),
              QStringLiteral("hello"));
}
