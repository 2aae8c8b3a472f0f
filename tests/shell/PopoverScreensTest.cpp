// The popover's screens as the program builds them (signed-in account, the real screen table, the
// popover as a window of the test's X server), judged by what they draw in the light and the dark
// appearance: where the header's title stands, and how wide the chat ends up.
#include "SignedInProgram.h"

#include "app/AppViewModel.h"
#include "kit/Palette.h"
#include "shell/AppDelegate.h"
#include "shell/RootView.h"
#include "shell/StatusBarManager.h"
#include "platform/Preferences.h"
#include "platform/TrayPopoverHost.h"

#include <QApplication>
#include <QImage>
#include <QResizeEvent>
#include <QTest>
#include <QVariantAnimation>

#include <algorithm>

#include "DesktopAppearance.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int kWaitMs = 20000;


// The rows of the top 90 pixels where the centre of the window (the title's place) differs from
// the screen's background: the title's ink, top and bottom.
std::pair<int, int> titleInkRows(const QImage& shot)
{
    const QRgb background = shot.pixel(shot.width() / 2, 2);
    int top = -1, bottom = -1;
    for (int y = 0; y < 90 && y < shot.height(); ++y)
        for (int x = shot.width() / 2 - 30; x < shot.width() / 2 + 30; ++x)
            if (qAbs(qGray(shot.pixel(x, y)) - qGray(background)) > 60) {
                if (top < 0)
                    top = y;
                bottom = y;
                break;
            }
    return {top, bottom};
}

void saveShot(const QImage& image, const QString& name)
{
    if (qEnvironmentVariableIsSet("ORBIQUELL_SAVE_SCREENSHOTS"))
        image.save(qEnvironmentVariable("ORBIQUELL_SAVE_SCREENSHOTS") + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Records the widest the popover window ever was.
struct WidestWidth : QObject {
    int widest = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            widest = qMax(widest, static_cast<QResizeEvent*>(event)->size().width());
        return false;
    }
};

}  // namespace

// The wordmark (or the chat history's title) stands at the same height on every screen, so it
// does not jump when the user moves between them.
TEST(PopoverScreens, TheHeaderTitleSitsAtTheSameHeightOnEveryScreen)
{
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        DesktopAppearance appearance(dark);
        SignedInProgram program;
        ASSERT_TRUE(QTest::qWaitFor([&] { return program.manager()->isPopoverShown(); }, kWaitMs));
        std::pair<int, int> reference{-1, -1};
        for (ViewType view : {ViewType::history, ViewType::main, ViewType::chat, ViewType::chatHistory}) {
            SCOPED_TRACE(viewTypeName(view).toStdString());
            program.model()->setCurrentView(view);
            QWidget* screen = program.manager()->rootView()->currentScreen();
            const int width = StatusBarManager::popoverSize(view, false).width();
            ASSERT_TRUE(QTest::qWaitFor([&] { return screen->isVisible() && screen->width() == width && program.window()->width() == width; }, kWaitMs));
            QImage shot;
            std::pair<int, int> ink;
            // Drawn once the title's ink is there.
            ASSERT_TRUE(QTest::qWaitFor([&] {
                shot = program.window()->grab().toImage();
                ink = titleInkRows(shot);
                return ink.first >= 0;
            }, kWaitMs));
            saveShot(shot, QStringLiteral("header-%1-%2").arg(viewTypeName(view), dark ? QStringLiteral("dark") : QStringLiteral("light")));
            // The wordmark and the chat history's title differ in shape: their tops line up.
            if (reference.first < 0)
                reference = ink;
            EXPECT_NEAR(ink.first, reference.first, 1)
                << "title ink rows " << ink.first << "-" << ink.second << " against " << reference.first << "-" << reference.second;
        }
    }
}

// The chat widens once after it is shown and ends exactly as wide as its popover: 650 pixels, or
// 750 with the large chat window; the popover never grows past that on the way.
TEST(PopoverScreens, TheChatWideningEndsAtExactlyThePopoverWidth)
{
    for (bool large : {false, true}) {
        SCOPED_TRACE(large ? "large" : "normal");
        Preferences::shared().setValue(QString::fromLatin1(PrefKey::chatWindowSizeLarge), large);
        SignedInProgram program;
        ASSERT_TRUE(QTest::qWaitFor([&] { return program.manager()->isPopoverShown(); }, kWaitMs));
        WidestWidth widest;
        program.window()->installEventFilter(&widest);
        program.model()->newChat();
        const int expected = large ? 750 : 650;
        QWidget* screen = program.manager()->rootView()->currentScreen();
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen->width() == expected; }, kWaitMs));
        // Once the screen's animations have run their course, the window holds still.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            const auto animations = screen->findChildren<QVariantAnimation*>();
            return std::none_of(animations.begin(), animations.end(),
                                [](QVariantAnimation* a) { return a->state() == QAbstractAnimation::Running; });
        }, kWaitMs));
        QCoreApplication::processEvents();
        EXPECT_EQ(screen->width(), expected);
        EXPECT_EQ(program.window()->width(), expected);
        EXPECT_EQ(program.window()->windowHandle()->geometry().width(), expected) << "as the window system has it";
        EXPECT_LE(widest.widest, expected);
        // The new-chat button at the right end of the header is drawn inside the window, 16
        // pixels from its edge.
        const QImage shot = program.window()->grab().toImage();
        saveShot(shot, QStringLiteral("chat-width-%1").arg(expected));
        const QRgb background = shot.pixel(shot.width() / 2, 2);
        int ink = 0;
        for (int y = 16; y < 40; ++y)
            for (int x = expected - 16 - 24; x < expected - 16; ++x)
                ink += qAbs(qGray(shot.pixel(x, y)) - qGray(background)) > 60;
        EXPECT_GT(ink, 10);
        program.window()->removeEventFilter(&widest);
    }
    Preferences::shared().setValue(QString::fromLatin1(PrefKey::chatWindowSizeLarge), false);
}
