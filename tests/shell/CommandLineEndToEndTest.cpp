#include "HarnessProcess.h"
#include "RealAppSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace RealApp;

namespace {

// How many programs of ours run: a second start must hand over and end, never stay.
int runningPrograms()
{
    QProcess pgrep;
    pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("-x"), QStringLiteral("-P"),
                                          QString::number(QCoreApplication::applicationPid()), QStringLiteral("orbiquell")});
    pgrep.waitForFinished(5000);
    return int(pgrep.readAllStandardOutput().trimmed().split('\n').size());
}

}  // namespace

// With the program running and signed in, `orbiquell --snip` started again shows the selection
// overlay in the running program (Escape ends it), `--new-chat` opens a new chat and
// `--snip-to-chat` shows the overlay too; each second start ends at once.
TEST(CommandLineEndToEnd, SecondStartHandsItsActionToTheRunningProgram)
{
    XServer x;
    ASSERT_TRUE(x.isRunning());
    Peers peers(x);
    App app;
    app.start(peers.env);
    ASSERT_TRUE(signIn(x, peers, app)) << app.log.toStdString();

    for (const char* option : {"--snip", "--snip-to-chat"}) {
        SCOPED_TRACE(option);
        startAgain(peers.env, {QString::fromLatin1(option)});
        ASSERT_TRUE(XInput::waitForWindows(x, QStringLiteral("Orbiquell selection"), 1)) << app.log.toStdString();
        EXPECT_EQ(runningPrograms(), 1);
        x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        ASSERT_TRUE(XInput::waitForWindows(x, QStringLiteral("Orbiquell selection"), 0)) << app.log.toStdString();
    }

    const qsizetype chatsBefore = app.log.count("RootView: showing chat");
    startAgain(peers.env, {QStringLiteral("--new-chat")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.log.count("RootView: showing chat") > chatsBefore; }, 10000))
        << app.log.toStdString();
    EXPECT_TRUE(XInput::waitForWindows(x, QStringLiteral("^Orbiquell$"), 1));
}

// Started with an action while none runs, the program starts and then does it; signed out, a
// hot-key action shows the popover with the login view rather than nothing. A later plain start
// still finds that program and brings its popover up.
TEST(CommandLineEndToEnd, FirstStartWithAnActionStartsTheProgramThenDoesIt)
{
    XServer x;
    ASSERT_TRUE(x.isRunning());
    Peers peers(x);
    App app;
    app.start(peers.env, {QStringLiteral("--snip")});
    ASSERT_TRUE(app.waitFor("AppDelegate: command-line action --snip")) << app.log.toStdString();
    ASSERT_TRUE(app.waitFor("RootView: showing login")) << app.log.toStdString();
    ASSERT_TRUE(XInput::waitForWindows(x, QStringLiteral("^Orbiquell$"), 1)) << app.log.toStdString();
    EXPECT_EQ(XInput::visibleWindows(x, QStringLiteral("Orbiquell selection")), 0);

    x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
    startAgain(peers.env, {QStringLiteral("--show")});
    ASSERT_TRUE(app.waitFor("AppDelegate: command-line action --show")) << app.log.toStdString();
    EXPECT_EQ(runningPrograms(), 1);
}
