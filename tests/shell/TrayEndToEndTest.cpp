#include "FakeHttpServer.h"
#include "TestEnvironment.h"
#include "XServer.h"
#include "XWindows.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The program's environment on a private X server, with every outside service on a loopback
// fake (the start-up update check must not leave the machine).
QProcessEnvironment appEnvironment(const XServer& x, const FakeHttpServer& server)
{
    QProcessEnvironment env = x.environment();
    env.insert(QStringLiteral("ORBIQUELL_DEBUG_LOG"), QStringLiteral("1"));
    for (const char* name : {"ORBIQUELL_WEB_API_BASE", "ORBIQUELL_AUTH_BASE", "ORBIQUELL_TOKEN_BASE",
                             "ORBIQUELL_DOCUMENTS_BASE", "ORBIQUELL_OLLAMA_BASE"})
        env.insert(QString::fromLatin1(name), server.baseUrl());
    env.insert(QStringLiteral("ORBIQUELL_MODEL_REPOSITORY_BASE"), server.baseUrl() + QStringLiteral("/models/"));
    env.insert(QStringLiteral("ORBIQUELL_APPCAST_URL"), server.baseUrl() + QStringLiteral("/appcast.xml"));
    return env;
}

// Collects the program's debug lines as they come.
struct RunningApp {
    QProcess process;
    QByteArray log;
    QElapsedTimer clock;

    void start(const QProcessEnvironment& env, const QStringList& args = {})
    {
        process.setProcessEnvironment(env);
        QObject::connect(&process, &QProcess::readyReadStandardError, [this] { log += process.readAllStandardError(); });
        clock.start();
        process.start(QStringLiteral(ORBIQUELL_BINARY), args);
    }
    // Milliseconds since start when `text` appeared, or -1.
    qint64 waitFor(const QByteArray& text, int timeoutMs = 20000)
    {
        QElapsedTimer waited;
        waited.start();
        while (!log.contains(text) && waited.elapsed() < timeoutMs)
            QTest::qWait(20);
        return log.contains(text) ? clock.elapsed() : -1;
    }
    ~RunningApp()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(5000);
        }
    }
};

QString visiblePopover(const XServer& x)
{
    QByteArray out;
    x.run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                      QStringLiteral("^Orbiquell$")},
          &out);
    return QString::fromLatin1(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0);
}

}  // namespace

TEST(TrayEndToEnd, LivesInTheTrayAndTakesTheURLOfASecondStart)
{
    XServer x;
    ASSERT_TRUE(x.isRunning());
    ASSERT_TRUE(x.startTray());
    FakeHttpServer server;
    server.route("GET", "/appcast.xml", FakeResponse::text("<rss><channel></channel></rss>"));

    RunningApp app;
    app.start(appEnvironment(x, server));
    ASSERT_GE(app.waitFor("Orbiquell: tray icon shown"), 0) << app.log.toStdString();

    // The popover comes one second after start, on the login screen (nobody is signed in).
    const qint64 shownAt = app.waitFor("StatusBarManager: popover shown");
    ASSERT_GE(shownAt, 1000) << app.log.toStdString();
    EXPECT_TRUE(app.log.contains("RootView: showing login"));
    QString window;
    QTRY_VERIFY_WITH_TIMEOUT(!(window = visiblePopover(x)).isEmpty(), 5000);
    const QRect geometry = x.windowGeometry(window);
    ASSERT_FALSE(geometry.isNull());
    EXPECT_EQ(geometry.width(), 550);
    EXPECT_EQ(geometry.height(), 450);
    EXPECT_GE(geometry.y(), 24) << "under the top panel";
    EXPECT_EQ(geometry.x() + 550, 1920 - 20) << "right edge 20 pixels inside the screen";
    EXPECT_TRUE(server.waitForRequests(1)) << "the start-up update check asked the feed";

    // Another program's window taking the focus closes the popover (the tray host that holds the
    // icon does not count: a click on the icon decides by itself).
    QProcess otherProgram;
    otherProgram.setProcessEnvironment(x.environment());
    otherProgram.start(QStringLiteral("xmessage"), {QStringLiteral("-title"), QStringLiteral("Another program"), QStringLiteral("hello")});
    QString other;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QByteArray out;
            x.run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                              QStringLiteral("^Another program$")},
                  &out);
            other = QString::fromLatin1(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0);
            return !other.isEmpty();
        }(),
        10000);
    auto focused = [&] {
        QByteArray out;
        x.run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}, &out);
        return QString::fromLatin1(out).trimmed();
    };
    QTRY_COMPARE_WITH_TIMEOUT(focused(), window, 5000);
    app.log.clear();
    x.run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), other});
    EXPECT_GE(app.waitFor("StatusBarManager: popover closed", 20000), 0) << app.log.toStdString();
    QTRY_VERIFY_WITH_TIMEOUT(visiblePopover(x).isEmpty(), 5000);
    otherProgram.kill();
    otherProgram.waitForFinished(3000);

    // A second start hands its URL over and ends; the token never reaches a log line.
    QProcess second;
    second.setProcessEnvironment(appEnvironment(x, server));
    second.start(QStringLiteral(ORBIQUELL_BINARY), {QStringLiteral("orbiquell://auth?token=secret-token")});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_GE(app.waitFor("AppDelegate: URL event orbiquell://auth"), 0) << app.log.toStdString();
    EXPECT_FALSE(app.log.contains("secret-token"));
    EXPECT_FALSE(second.readAllStandardError().contains("secret-token"));
}

TEST(TrayEndToEnd, WithoutATrayThePopoverIsAWindowThatASecondStartBringsBack)
{
    XServer x;
    ASSERT_TRUE(x.isRunning());
    FakeHttpServer server;
    RunningApp app;
    app.start(appEnvironment(x, server));
    ASSERT_GE(app.waitFor("Orbiquell: window shown"), 0) << app.log.toStdString();
    ASSERT_GE(app.waitFor("StatusBarManager: popover shown"), 1000);
    QString window;
    QTRY_VERIFY_WITH_TIMEOUT(!(window = visiblePopover(x)).isEmpty(), 5000);
    x.run(QStringLiteral("xdotool"), {QStringLiteral("windowunmap"), QStringLiteral("--sync"), window});
    QTRY_VERIFY_WITH_TIMEOUT(visiblePopover(x).isEmpty(), 5000);

    QProcess second;
    second.setProcessEnvironment(appEnvironment(x, server));
    second.start(QStringLiteral(ORBIQUELL_BINARY), {});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!visiblePopover(x).isEmpty(), 5000);
}

// Started before the panel (as at login), the program finds the tray once it comes up: the icon
// appears inside the tray host, and a click on it opens the popover under it.
TEST(TrayEndToEnd, ATrayThatComesUpLaterGetsTheIcon)
{
    XServer x;
    ASSERT_TRUE(x.isRunning());
    FakeHttpServer server;
    RunningApp app;
    app.start(appEnvironment(x, server));
    ASSERT_GE(app.waitFor("Orbiquell: window shown"), 0) << app.log.toStdString();
    ASSERT_GE(app.waitFor("StatusBarManager: popover shown"), 0) << app.log.toStdString();
    QString window;
    QTRY_VERIFY_WITH_TIMEOUT(!(window = visiblePopover(x)).isEmpty(), 5000);

    ASSERT_TRUE(x.startTray());
    ASSERT_GE(app.waitFor("TrayPopoverHost: a system tray appeared", 15000), 0) << app.log.toStdString();
    // The icon is a window of the program embedded in the tray host's window.
    XWindows::Window icon;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const XWindows::Window& w : XWindows::viewableWindows(x.display(), app.process.processId()))
                if (!w.topLevel && w.geometry.top() < 24 && w.geometry.width() <= 32) {
                    icon = w;
                    return true;
                }
            return false;
        }(),
        10000);

    // The window shown before is now the tray's popover: a click on the icon toggles it.
    app.log.clear();
    const auto clickIcon = [&] {
        const QPoint centre = icon.geometry.center();
        x.run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                                          QStringLiteral("click"), QStringLiteral("1")});
    };
    if (!visiblePopover(x).isEmpty()) {
        clickIcon();
        QTRY_VERIFY_WITH_TIMEOUT(visiblePopover(x).isEmpty(), 5000);
    }
    clickIcon();
    QTRY_VERIFY_WITH_TIMEOUT(!(window = visiblePopover(x)).isEmpty(), 5000);
    const QRect geometry = x.windowGeometry(window);
    ASSERT_FALSE(geometry.isNull());
    EXPECT_GE(geometry.y(), 24) << "under the top panel";
    EXPECT_EQ(geometry.x() + 550, 1920 - 20) << "hanging from the icon at the right edge";
}
