// The settings through the program's start-up on a private X server: a shortcut recorded from
// real key presses replaces the hot key the program had.
#include "HarnessProcess.h"
#include "TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

TEST(SettingsEndToEnd, ARecordedShortcutReplacesTheHotKey)
{
    const QString file = TestEnvironment::dataHome() + QStringLiteral("/Orbiquell/app_data/shortcuts.json");
    QFile::remove(file);
    XServer x({QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x900x24")});
    ASSERT_TRUE(x.isRunning());
    Harness app(x);
    ASSERT_TRUE(app.waitFor(QStringLiteral("^ready$")).hasMatch()) << app.all().toStdString();
    auto key = [&x](const char* combination) {
        x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(combination)});
    };
    auto waitForWidget = [&app](const QString& name) { return !app.waitForPlace(QStringLiteral("where"), name).isEmpty(); };

    ASSERT_TRUE(app.click(QStringLiteral("gearshape")));
    ASSERT_TRUE(app.waitFor(QStringLiteral("^view 3$")).hasMatch()) << app.all().toStdString();
    ASSERT_TRUE(waitForWidget(QStringLiteral("Alt+A")));  // the LaTeX row, as the desktop writes it

    ASSERT_TRUE(app.click(QStringLiteral("2LaTeX/shortcutButton")));
    ASSERT_TRUE(waitForWidget(QStringLiteral("Recording"))) << app.all().toStdString();
    key("k");  // a bare key is not taken: still recording
    key("ctrl+shift+l");
    ASSERT_TRUE(waitForWidget(QStringLiteral("Ctrl+Shift+L"))) << app.all().toStdString();
    QFile stored(file);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), QByteArray(R"({"orbiquell":"⌥S","latex":"⌃⇧L","newChat":"⌥W"})"));

    // The old combination no longer starts a snip; the new one does.
    key("alt+a");
    EXPECT_FALSE(XInput::waitForWindows(x, QStringLiteral("Orbiquell selection"), 1, 1500));
    key("ctrl+shift+l");
    EXPECT_TRUE(XInput::waitForWindows(x, QStringLiteral("Orbiquell selection"), 1, 10000)) << app.all().toStdString();
    key("Escape");
    EXPECT_TRUE(XInput::waitForWindows(x, QStringLiteral("Orbiquell selection"), 0, 10000));
}
