// Test entry point: a private HOME and XDG folders and an X server of the test process's own,
// then a QApplication (on the offscreen platform when no X server could be had), then the tests.
#include "PrivateDisplay.h"
#include "TestEnvironment.h"

#include "platform/WallClock.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    TestEnvironment::setUp();
    // Midday of a fixed day: records made "an hour ago" are from today whenever the tests run.
    WallClock::startAtForTesting(QDateTime(QDate(2026, 6, 17), QTime(12, 0)));
    const PrivateDisplay display;
    if (!display.display().empty())
        qputenv("DISPLAY", display.display().c_str());
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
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
