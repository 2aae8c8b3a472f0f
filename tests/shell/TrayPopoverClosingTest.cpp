// The popover as a user meets it in the tray, on a private X server with a tray host: it closes
// when the user moves away and only then, one click on the icon makes one decision, and both the
// popover and the icon stand out from what lies around them. What is judged is what the X server
// shows: which windows are mapped, where the focus is, and the pixels on the screen.
#include "TrayedApp.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace TrayTest;

// The chat screen of a loaded machine holds the main thread while the focus blinks away and back
// (the hot key's own keyboard grab): the toolkit's late guess that the application went inactive
// must not close the popover, and the keys typed next reach the chat. Many programs start at once
// meanwhile. Another program's window taking the focus does close it.
TEST(TrayPopoverClosing, OpensByTheHotKeyUnderLoadAndClosesOnlyWhenAnotherProgramTakesTheFocus)
{
    TrayedApp t;
    ASSERT_TRUE(t.start({QStringLiteral("--slow-chat"), QStringLiteral("1500")})) << (t.app ? t.app->all().toStdString() : "");
    OtherClients load;
    for (int i = 0; i < 24; ++i) {
        load.start(t.x, QStringLiteral("xmessage"),
                   {QStringLiteral("-geometry"), QStringLiteral("+%1+%2").arg(40 * i).arg(500), QStringLiteral("load %1").arg(i)});
        load.start(t.x, QStringLiteral("xdpyinfo"), {});
    }

    // The hot key's press grabs the keyboard (the popover loses the focus); its release, which
    // gives the focus back, comes while the chat screen is still being built.
    t.x.run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("alt+w")});
    ASSERT_TRUE(t.app->waitFor(QStringLiteral("^view 2$")).hasMatch()) << t.app->all().toStdString();
    t.x.run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("alt+w")});

    EXPECT_TRUE(t.staysShown(true, 3000)) << t.app->all().toStdString();
    EXPECT_FALSE(t.app->all().contains(QStringLiteral("popover closed"))) << t.app->all().toStdString();
    ASSERT_TRUE(t.app->click(QStringLiteral("chatEditor")));
    t.x.run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("hello")});
    EXPECT_EQ(t.app->waitForText(QStringLiteral("chatEditor"), [](const QString& s) { return s == QStringLiteral("hello"); }, 20000),
              QStringLiteral("hello"));

    // Now the user moves on to another program's window.
    OtherClients others;
    const QString other = otherWindow(t.x, others, QStringLiteral("Another program"), QStringLiteral("300x200+100+100"));
    ASSERT_FALSE(other.isEmpty());
    t.x.run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), other});
    EXPECT_TRUE(t.app->waitFor(QStringLiteral("StatusBarManager: popover closed"), 10000).hasMatch()) << t.app->all().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return visiblePopover(t.x).isEmpty(); }, 20000));
}

// One click on the tray icon makes one decision: it closes an open popover, which then stays
// closed, also when the tray host took the focus with the press and the click reached the
// program long after (a loaded machine). The next click opens it again.
TEST(TrayPopoverClosing, OneClickOnTheIconClosesThePopoverForGood)
{
    struct Case {
        const char* name;
        bool hostTakesTheFocus;
    };
    for (const Case& c : {Case{"a plain click", false}, Case{"the tray host takes the focus with the press", true}}) {
        SCOPED_TRACE(c.name);
        TrayedApp t;
        ASSERT_TRUE(t.start()) << (t.app ? t.app->all().toStdString() : "");
        if (c.hostTakesTheFocus) {
            const QString panel = xdotoolLine(t.x, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                                    QStringLiteral("^panel$")});
            ASSERT_FALSE(panel.isEmpty());
            t.x.run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), panel});
            // The program has taken in the focus change (the toolkit waits 400 ms for a focus to
            // come back before it calls the application inactive) ...
            ASSERT_TRUE(t.app->waitFor(QStringLiteral("the popover stays|popover closed")).hasMatch()) << t.app->all().toStdString();
            // ... and the click's own event comes well after that.
            QTest::qWait(600);
        }
        clickAt(t.x, trayIconCentre);
        EXPECT_TRUE(QTest::qWaitFor([&] { return visiblePopover(t.x).isEmpty(); }, 20000)) << t.app->all().toStdString();
        EXPECT_TRUE(t.staysShown(false, 3000)) << t.app->all().toStdString();
        clickAt(t.x, trayIconCentre);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !visiblePopover(t.x).isEmpty(); }, 20000)) << t.app->all().toStdString();
    }
}

// The tray icon is drawn in an ink that stands out on the panel it sits on, light or dark,
// whatever the program's own appearance.
TEST(TrayPopoverClosing, TheTrayIconStandsOutOnLightAndDarkPanels)
{
    struct Case {
        const char* name;
        const char* tint;
        QStringList harnessArguments;
    };
    const Case cases[] = {
        {"light panel, dark program", "0xffffff", {QStringLiteral("--dark")}},
        {"dark panel, light program", "0x000000", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrayedApp t;
        ASSERT_TRUE(t.start(c.harnessArguments, {QStringLiteral("--transparent"), QStringLiteral("true"), QStringLiteral("--alpha"),
                                                 QStringLiteral("0"), QStringLiteral("--tint"), QString::fromLatin1(c.tint)}))
            << (t.app ? t.app->all().toStdString() : "");
        ASSERT_TRUE(t.app->waitFor(QStringLiteral("tray panel colour")).hasMatch()) << t.app->all().toStdString();
        const QImage panel = t.x.screenArea(QRect(1896, 0, 24, 24));
        ASSERT_FALSE(panel.isNull());
        saveShot(panel.scaled(96, 96), QStringLiteral("tray-icon-") + QString::fromLatin1(c.tint));
        const int panelGrey = qGray(panel.pixel(0, 0));
        // The icon is repainted after the panel was judged; wait for its ink.
        int contrasting = 0;
        QTest::qWaitFor([&] {
            const QImage shot = t.x.screenArea(QRect(1896, 0, 24, 24));
            contrasting = 0;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x)
                    contrasting += qAbs(qGray(shot.pixel(x, y)) - panelGrey) > 128;
            return contrasting >= 20;
        }, 5000);
        EXPECT_GE(contrasting, 20) << "the icon's ink differs clearly from the panel (grey " << panelGrey << ")";
    }
}

// Over a white window the popover has a visible edge, in the light and in the dark appearance.
TEST(TrayPopoverClosing, ThePopoverHasAVisibleEdgeOverAWhiteWindow)
{
    for (const QStringList& arguments : {QStringList{}, QStringList{QStringLiteral("--dark")}}) {
        const QString appearance = arguments.isEmpty() ? QStringLiteral("light") : QStringLiteral("dark");
        SCOPED_TRACE(appearance.toStdString());
        TrayedApp t;
        ASSERT_TRUE(t.start(arguments)) << (t.app ? t.app->all().toStdString() : "");
        // A white window comes up under where the popover hangs, and the popover opens again over it.
        clickAt(t.x, trayIconCentre);
        ASSERT_TRUE(QTest::qWaitFor([&] { return visiblePopover(t.x).isEmpty(); }, 20000));
        OtherClients others;
        ASSERT_FALSE(otherWindow(t.x, others, QStringLiteral("White page"), QStringLiteral("1000x700+900+0"), QStringLiteral("white")).isEmpty());
        clickAt(t.x, trayIconCentre);
        QString popover;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !(popover = visiblePopover(t.x)).isEmpty(); }, 20000));
        const QRect frame = t.x.windowGeometry(popover);
        ASSERT_FALSE(frame.isNull());
        const QRect around = frame.adjusted(-6, -2, 0, 6).intersected(QRect(0, 0, 1920, 1080));
        QImage shot;
        // Drawn once the screen's background covers its bottom-left corner (light 250, dark 28).
        const QPoint inside = QPoint(frame.left() + 8, frame.bottom() - 8) - around.topLeft();
        const int background = arguments.isEmpty() ? 250 : 28;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            shot = t.x.screenArea(around);
            return qAbs(qGray(shot.pixel(inside)) - background) <= 2;
        }, 5000));
        saveShot(shot, QStringLiteral("popover-edge-") + appearance);
        const QPoint outside = QPoint(frame.left() - 3, frame.center().y()) - around.topLeft();
        ASSERT_EQ(qGray(shot.pixel(outside)), 255) << "the window behind is white";
        // Down the left edge and along the bottom edge the popover's outermost pixels stand out
        // from the white behind it.
        int faint = 0;
        for (int y = frame.top() + 20; y < frame.bottom() - 20; ++y)
            faint += qGray(shot.pixel(QPoint(frame.left(), y) - around.topLeft())) > 235;
        for (int x = frame.left() + 20; x < frame.right() - 20; ++x)
            faint += qGray(shot.pixel(QPoint(x, frame.bottom()) - around.topLeft())) > 235;
        EXPECT_EQ(faint, 0) << "edge pixels nearly as light as the white window behind";
    }
}
