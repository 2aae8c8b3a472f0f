// Where the popover hangs and how large it is, as the X server has its window, after the user
// moved through screens of other sizes: each screen gets its own size, and the window hangs under
// the tray icon, inside the screen, whatever size the screen before it had.
#include "TrayedApp.h"

#include <QRect>
#include <QTest>

#include <gtest/gtest.h>

using namespace TrayTest;

namespace {

// The place a popover of `size` takes under the icon at the top right of the 1920x1080 screen:
// its right edge 20 pixels inside the screen, its top just under the 24-pixel panel.
bool hangsUnderTheIcon(const QRect& frame, QSize size)
{
    return frame.size() == size && frame.right() + 1 == 1920 - 20 && frame.top() >= 24 && frame.top() <= 40
        && frame.bottom() < 1080;
}

QString describe(const QRect& r)
{
    return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

// Waits until the popover's window is mapped at a place `accept` takes; the last frame seen.
QRect waitForFrame(TrayedApp& t, QSize size, int timeoutMs = 20000)
{
    QRect frame;
    QTest::qWaitFor([&] {
        const QString window = visiblePopover(t.x);
        frame = window.isEmpty() ? QRect() : t.x.windowGeometry(window);
        return hangsUnderTheIcon(frame, size);
    }, timeoutMs);
    return frame;
}

}  // namespace

// The chat (650x450) comes first; then a snip's result, and the snip history, each get 550x450
// again, hung under the icon rather than where the wider chat had to go.
TEST(TrayPopoverPlace, EveryScreenTakesItsOwnSizeUnderTheIconAfterTheChat)
{
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QString appearance = dark ? QStringLiteral("dark") : QStringLiteral("light");
        TrayedApp t;
        ASSERT_TRUE(t.start(dark ? QStringList{QStringLiteral("--dark")} : QStringList{}))
            << (t.app ? t.app->all().toStdString() : "");
        const QSize popover(550, 450);
        const QSize chat(650, 450);

        // The chat, then a snip by the hot key: the result comes in the popover.
        t.x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+w")});
        ASSERT_TRUE(t.app->waitFor(QStringLiteral("^view 2$")).hasMatch()) << t.app->all().toStdString();
        QRect frame = waitForFrame(t, chat);
        EXPECT_TRUE(hangsUnderTheIcon(frame, chat)) << describe(frame).toStdString();
        t.x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+a")});
        ASSERT_TRUE(XInput::waitForWindows(t.x, QStringLiteral("Orbiquell selection"), 1)) << t.app->all().toStdString();
        XInput::drag(t.x, {200, 300}, {400, 420});
        ASSERT_TRUE(t.app->waitFor(QStringLiteral("^result ")).hasMatch()) << t.app->all().toStdString();
        frame = waitForFrame(t, popover);
        EXPECT_TRUE(hangsUnderTheIcon(frame, popover)) << "result after the chat: " << describe(frame).toStdString();
        saveShot(t.x.screenArea(QRect(1100, 0, 820, 600)), QStringLiteral("popover-result-after-chat-") + appearance);

        // The chat again, and back to the snip history by its header button.
        t.x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+w")});
        ASSERT_TRUE(t.app->waitFor(QStringLiteral("^view 2$")).hasMatch()) << t.app->all().toStdString();
        frame = waitForFrame(t, chat);
        EXPECT_TRUE(hangsUnderTheIcon(frame, chat)) << describe(frame).toStdString();
        ASSERT_TRUE(t.app->click(QStringLiteral("chevron.left")));
        ASSERT_TRUE(t.app->waitFor(QStringLiteral("^view 1$")).hasMatch()) << t.app->all().toStdString();
        frame = waitForFrame(t, popover);
        EXPECT_TRUE(hangsUnderTheIcon(frame, popover)) << "history after the chat: " << describe(frame).toStdString();
        saveShot(t.x.screenArea(QRect(1100, 0, 820, 600)), QStringLiteral("popover-history-after-chat-") + appearance);
    }
}
