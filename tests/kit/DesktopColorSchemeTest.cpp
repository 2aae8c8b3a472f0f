#include "kit/Palette.h"
#include "platform/portal/DesktopColorScheme.h"

#include "DesktopSettingsPortal.h"
#include "PrivateSessionBus.h"

#include <QApplication>
#include <QDBusPendingCallWatcher>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A screen as the app draws it: its background and a line of text in the palette's colours.
struct DrawnScreen {
    QWidget widget;
    QLabel* label = new QLabel(QStringLiteral("MMMMMMMM"), &widget);
    DrawnScreen()
    {
        widget.resize(200, 60);
        bindBackground(&widget, &Color::appBackground);
        QFont font = label->font();
        font.setPixelSize(30);
        label->setFont(font);
        label->move(10, 10);
        label->resize(180, 40);
    }
    QImage drawn() { return widget.grab().toImage(); }
};

int darkestOf(const QImage& image)
{
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
    return darkest;
}
int lightestOf(const QImage& image)
{
    int lightest = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            lightest = std::max(lightest, qGray(image.pixel(x, y)));
    return lightest;
}

}  // namespace

// A dark desktop makes the app dark from the start, though Qt's own palette is light; a switch
// to light on the desktop makes it light, and "no preference" brings back the palette it started
// with. Other keys and values of another form change nothing.
TEST(DesktopColorScheme, TheAppFollowsTheDesktopsPreferenceAsDrawn)
{
    const QPalette started = QApplication::palette();
    ASSERT_EQ(appearanceOf(started), Appearance::light);
    DesktopSettingsPortal desktop;
    ASSERT_TRUE(desktop.portal.isServing());
    DesktopColorScheme scheme(desktop.bus.connect(QStringLiteral("app")));
    followDesktopColorScheme(scheme);
    DrawnScreen screen;
    screen.widget.show();

    ASSERT_TRUE(QTest::qWaitFor([&] { return scheme.preference() == DesktopColorScheme::Preference::dark; }, 10000));
    QCoreApplication::processEvents();
    QImage dark = screen.drawn();
    EXPECT_EQ(QColor(dark.pixel(2, 2)), QColor(28, 28, 28)) << "the dark background";
    EXPECT_GT(lightestOf(dark), 200) << "light text on it";

    QSignalSpy changed(&scheme, &DesktopColorScheme::preferenceChanged);
    ASSERT_TRUE(desktop.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), uint(2)));
    ASSERT_TRUE(desktop.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), QStringLiteral("2")));
    ASSERT_TRUE(desktop.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), uint(7)));
    ASSERT_TRUE(desktop.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), uint(2)));
    ASSERT_TRUE(changed.wait(10000));
    EXPECT_EQ(changed.count(), 1) << "only the well-formed change counts";
    QCoreApplication::processEvents();
    const QImage light = screen.drawn();
    EXPECT_EQ(QColor(light.pixel(2, 2)), QColor(250, 250, 250)) << "the light background";
    EXPECT_LT(darkestOf(light), 60) << "dark text on it";

    ASSERT_TRUE(desktop.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), uint(1)));
    ASSERT_TRUE(changed.wait(10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(QColor(screen.drawn().pixel(2, 2)), QColor(28, 28, 28));
    ASSERT_TRUE(desktop.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), uint(0)));
    ASSERT_TRUE(changed.wait(10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), started.color(QPalette::Window));
    EXPECT_EQ(QColor(screen.drawn().pixel(2, 2)), QColor(250, 250, 250));
}

// Without a settings portal the app keeps Qt's palette.
TEST(DesktopColorScheme, WithoutThePortalThePaletteStays)
{
    const QColor window = QApplication::palette().color(QPalette::Window);
    PrivateSessionBus bus;
    QDBusConnection app = bus.connect(QStringLiteral("app"));
    DesktopColorScheme scheme(app);
    followDesktopColorScheme(scheme);
    // The bus answers in order: once a later call's answer is in, so is the settings read's.
    QDBusPendingCallWatcher later(app.asyncCall(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("GetId"))));
    QSignalSpy answered(&later, &QDBusPendingCallWatcher::finished);
    ASSERT_TRUE(answered.wait(10000));
    EXPECT_FALSE(scheme.preference().has_value());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), window);
}
