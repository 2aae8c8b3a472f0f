// Test entry point: a private HOME and XDG folders, then a QApplication (on the X server named
// by DISPLAY, or the offscreen platform when there is none), then the tests.
#include "TestEnvironment.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    TestEnvironment::setUp();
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
