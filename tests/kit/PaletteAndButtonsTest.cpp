/*
 * Tests the palette's greys, the top bar button with its hover and press style, and the symbol
 * icons. ScopedPalette switches the application palette between dark and light, and the colours
 * are expected to follow. The button tests send real widget events and then look at the style's
 * state or the drawn pixels. Since the palette is shared by the whole process, each change is tied
 * to a scope that undoes it.
 */
#include "kit/AnimatedButtonStyle.h"
#include "kit/Palette.h"
#include "kit/SymbolIcon.h"
#include "kit/TopBarButton.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Sets the desktop palette to a dark or light window colour for the life of the object.
struct ScopedPalette {
    // Initialised before the constructor body runs, so it holds the palette from before the
    // change. Scopes can therefore nest: the inner one puts back what the outer one had set.
    QPalette saved = QApplication::palette();
    explicit ScopedPalette(Appearance appearance)
    {
        QPalette palette = saved;
        const bool dark = appearance == Appearance::dark;
        // Neither grey is one the app uses for its background (28 dark, 250 light), so a widget
        // that merely inherited this window colour would fail the background checks.
        palette.setColor(QPalette::Window, dark ? QColor(40, 40, 40) : QColor(239, 239, 239));
        palette.setColor(QPalette::WindowText, dark ? Qt::white : Qt::black);
        QApplication::setPalette(palette);
    }
    ~ScopedPalette() { QApplication::setPalette(saved); }
};

// Returns the one level of an opaque grey, after checking that the channels agree. The checks are
// expectations because gtest's fatal assertions need a function returning void.
int grey(const QColor& c)
{
    EXPECT_EQ(c.red(), c.green());
    EXPECT_EQ(c.green(), c.blue());
    EXPECT_EQ(c.alpha(), 255);
    return c.red();
}

}  // namespace

TEST(Palette, EveryNamedGreyFollowsTheAppearance)
{
    struct Case {
        const char* name;
        // A function rather than a colour, so that it is called inside the loop, after the palette
        // has been switched.
        QColor (*colour)();
        double dark;
        double light;
    };
    const Case cases[] = {
        {"appBackground", &Color::appBackground, 0.11, 0.98},
        {"cardBackground", &Color::cardBackground, 0.18, 1.0},
        {"textAreaBackground", &Color::textAreaBackground, 0.15, 1.0},
        {"cardBorder", &Color::cardBorder, 0.25, 0.85},
        {"secondaryIcon", &Color::secondaryIcon, 0.5, 0.67},
        {"controlTint", &Color::controlTint, 0.55, 0.45},
    };
    for (Appearance appearance : {Appearance::dark, Appearance::light}) {
        ScopedPalette scoped(appearance);
        ASSERT_EQ(currentAppearance(), appearance);
        for (const Case& c : cases) {
            const double level = appearance == Appearance::dark ? c.dark : c.light;
            // The expected level goes through QColor as well, so it is rounded the same way: 0.11
            // becomes 28 and 0.98 becomes 250.
            EXPECT_EQ(grey(c.colour()), QColor::fromRgbF(level, level, level).red()) << c.name;
        }
    }
}

TEST(Palette, AppearanceChangesAreAnnouncedAndBoundBackgroundsFollow)
{
    // Starts from a known light palette, whatever the desktop uses, so that the dark one below is
    // a real change.
    ScopedPalette light(Appearance::light);
    AppearanceObserver& observer = AppearanceObserver::shared();
    QWidget widget;
    bindBackground(&widget, &Color::appBackground);
    EXPECT_EQ(grey(widget.palette().color(QPalette::Window)), 250);

    QSignalSpy spy(&observer, &AppearanceObserver::appearanceChanged);
    {
        ScopedPalette dark(Appearance::dark);
        QCoreApplication::processEvents();
        // More than one announcement is accepted, as only the last has to be right. With none, the
        // test stops here, before last() is called on an empty list.
        ASSERT_GE(spy.count(), 1);
        EXPECT_EQ(spy.last().at(0).value<Appearance>(), Appearance::dark);
        EXPECT_EQ(grey(widget.palette().color(QPalette::Window)), 28) << "0.11 grey once dark";
    }
    // The inner scope has ended and restored the light palette, so the bound background must
    // return to 250 without being bound again.
    QCoreApplication::processEvents();
    EXPECT_EQ(grey(widget.palette().color(QPalette::Window)), 250);
}

TEST(TopBarButton, IsA24PixelIconButtonOutsideTheFocusChain)
{
    int clicks = 0;
    TopBarButton button(QStringLiteral("chevron.left"), [&] { ++clicks; });
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    EXPECT_EQ(button.size(), QSize(24, 24));
    EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(button.icon().isNull());

    // The transparent corners are part of the hit area.
    for (const QPoint& at : {QPoint(0, 0), QPoint(23, 23), QPoint(12, 12)})
        QTest::mouseClick(&button, Qt::LeftButton, {}, at);
    EXPECT_EQ(clicks, 3);
}

TEST(TopBarButton, HoverShowsTheBackgroundAndPressShrinksTheLabel)
{
    TopBarButton button(QStringLiteral("plus"), [] {});
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    AnimatedButtonStyle* style = button.buttonStyle();

    // Sent straight to the button, so the result does not depend on where the real mouse pointer
    // is.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(style->isHovered());
    // Has to be grabbed before the leave event, since the comparison below needs one image of each
    // state.
    const QImage hovered = button.grab().toImage();
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(style->isHovered());
    const QImage plain = button.grab().toImage();
    // The corner pixel holds only the background: it differs exactly while hovered.
    EXPECT_NE(hovered.pixel(2, 12), plain.pixel(2, 12));

    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(12, 12));
    // The scale is animated, so it is polled for up to a second. The release comes only after the
    // full shrink, which makes the way back to 1.0 a real change.
    QTRY_COMPARE_WITH_TIMEOUT(style->scale(), 0.95, 1000);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(12, 12));
    QTRY_COMPARE_WITH_TIMEOUT(style->scale(), 1.0, 1000);
}

// A button destroyed while shown, hovered and pressed still gets events from its base widget
// (which hides itself) after the button part is gone; the style leaves it alone then. The
// sanitizer build checks that nothing treats the dying widget as a button.
TEST(TopBarButton, DestroyedWhileShownHoveredAndPressed)
{
    QWidget window;
    window.resize(100, 50);
    auto* button = new TopBarButton(QStringLiteral("plus"), [] {}, &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(button, &enter);
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(12, 12));
    ASSERT_TRUE(button->buttonStyle()->isHovered());
    // Hover and press are both still active here. Deleting the child also takes it out of the
    // window's children, so the window does not delete it a second time.
    delete button;
    // Runs the event loop for a while, so that anything still pending for the deleted button would
    // show up.
    QTest::qWait(50);
    EXPECT_TRUE(window.findChildren<QAbstractButton*>().isEmpty());
}

TEST(SymbolIcon, EveryHeaderSymbolHasAnIcon)
{
    for (const char* name : {"plus", "chevron.left", "quote.bubble", "plus.bubble", "gearshape", "doc.viewfinder",
                             "paperclip", "xmark", "StatusBarIcon"}) {
        EXPECT_TRUE(hasSymbol(QString::fromLatin1(name))) << name;
        const QImage image = symbolPixmap(QString::fromLatin1(name), Qt::red, 16).toImage();
        // A pixmap can have a size and still be fully transparent, so one pixel with some alpha is
        // required. Both loops stop at the first one found.
        bool inked = false;
        for (int y = 0; y < image.height() && !inked; ++y)
            for (int x = 0; x < image.width() && !inked; ++x)
                inked = qAlpha(image.pixel(x, y)) > 0;
        EXPECT_TRUE(inked) << name;
    }
}
