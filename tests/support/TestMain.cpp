// Test entry point: a private HOME and XDG folders, the app's clock at a fixed midday and an X
// server of the test process's own, then a QApplication, then the tests.
#include "PrivateDisplay.h"
#include "TestClock.h"
#include "TestEnvironment.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    TestEnvironment::setUp();
    WallClock::startAtForTesting(TestClock::midday());
    // A test run on a display others share would meet their windows, clipboard and key grabs:
    // without a server of its own the test fails, unless another platform was asked for.
    std::optional<PrivateDisplay> display;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        display.emplace();
        if (display->display().empty()) {
            std::fprintf(stderr, "No X server of the test's own: is Xvfb installed?\n");
            TestEnvironment::tearDown();
            return 1;
        }
        qputenv("DISPLAY", display->display().c_str());
        // Its session is this X server's, whatever desktop the tests were started from.
        qunsetenv("WAYLAND_DISPLAY");
        qputenv("XDG_SESSION_TYPE", "x11");
    }
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");

    int result = 0;
    {
        QApplication app(argc, argv);
        app.setApplicationName(QStringLiteral("Orbiquell"));
        app.setQuitOnLastWindowClosed(false);
        result = RUN_ALL_TESTS();
    }
    TestEnvironment::tearDown();
    return result;
}
