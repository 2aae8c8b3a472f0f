#include "app/OverlayController.h"
#include "app/OverlayWindow.h"
#include "platform/portal/PortalScreenCapture.h"

#include "AppTestDoubles.h"
#include "FakePortal.h"
#include "PrivateSessionBus.h"
#include "TestEnvironment.h"

#include <QDBusArgument>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const QString screenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");

// An image of distinct pixels: each pixel's colour names its place.
QImage numberedImage(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x / 256) * 16 + y / 256));
    return image;
}

}  // namespace

// One image of the whole desktop is cut into the screens' parts at the image's own scale, also
// when the screens are laid out with gaps and negative places; the crop of a rectangle is then in
// the image's pixels.
TEST(PortalScreenCapture, TheDesktopImageIsCutIntoTheScreensAtItsScale)
{
    const QImage desktop = numberedImage(QSize(1200, 600));  // two 300x300 screens side by side, at scale 2
    const QList<ScreenImage> layout{{nullptr, QRect(-300, 0, 300, 300), 1, {}}, {nullptr, QRect(0, 0, 300, 300), 1, {}}};
    const ScreenGrab grab = PortalScreenCapture::fromDesktopImage(desktop, layout);
    ASSERT_EQ(grab.screens.size(), 2);
    EXPECT_EQ(grab.screens[1].image.size(), QSize(600, 600));
    EXPECT_EQ(grab.screens[1].devicePixelRatio, 2.0);
    EXPECT_EQ(grab.screens[1].image.pixel(0, 0), desktop.pixel(600, 0));
    const QImage crop = grab.crop(QRectF(-10, 20, 30, 40));  // across both screens
    ASSERT_EQ(crop.size(), QSize(60, 80));
    EXPECT_EQ(crop.pixel(0, 0), desktop.pixel(580, 40));
    EXPECT_EQ(crop.pixel(59, 79), desktop.pixel(639, 119));

    EXPECT_TRUE(PortalScreenCapture::fromDesktopImage(QImage(), layout).screens.isEmpty());
}

// An image whose height is not the screens' at the scale of its width is of another desktop (or
// cut short): it is refused, never padded or cut to fit; rounding of a fractional scale is no
// other shape.
TEST(PortalScreenCapture, AnImageOfAnotherShapeThanTheScreensIsRefused)
{
    const QList<ScreenImage> sideBySide{{nullptr, QRect(0, 0, 300, 300), 1, {}}, {nullptr, QRect(300, 0, 300, 300), 1, {}}};
    const QList<ScreenImage> fractional{{nullptr, QRect(0, 0, 1707, 1067), 1, {}}};
    const struct {
        QSize image;
        const QList<ScreenImage>& layout;
        bool used;
    } cases[] = {
        {{1200, 600}, sideBySide, true},   {{1200, 599}, sideBySide, false}, {{1200, 601}, sideBySide, false},
        {{1200, 300}, sideBySide, false},  {{1200, 1200}, sideBySide, false}, {{600, 600}, sideBySide, false},
        {{2560, 1600}, fractional, true},  {{2560, 1640}, fractional, false},
    };
    for (const auto& c : cases) {
        const ScreenGrab grab = PortalScreenCapture::fromDesktopImage(numberedImage(c.image), c.layout);
        EXPECT_EQ(grab.screens.size(), c.used ? c.layout.size() : 0) << c.image.width() << "x" << c.image.height();
    }
}

// The portal's answer is read only from a local, regular file of a readable size.
TEST(PortalScreenCapture, OnlyARegularLocalImageFileIsRead)
{
    const QString png = TestEnvironment::root() + QStringLiteral("/shot.png");
    ASSERT_TRUE(numberedImage(QSize(20, 10)).save(png));
    EXPECT_EQ(PortalScreenCapture::readScreenshot(QUrl::fromLocalFile(png).toString()).size(), QSize(20, 10));
    const QString fifo = TestEnvironment::root() + QStringLiteral("/shot-fifo.png");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString huge = TestEnvironment::root() + QStringLiteral("/huge.png");
    ASSERT_TRUE(QFile(png).copy(huge));
    ASSERT_TRUE(QFile(huge).resize(PortalScreenCapture::maxFileBytes + 1));
    for (const QString& uri : {QString(), png, QStringLiteral("https://example.com/shot.png"), QStringLiteral("file:///dev/zero"),
                               QUrl::fromLocalFile(fifo).toString(), QUrl::fromLocalFile(huge).toString(),
                               QUrl::fromLocalFile(TestEnvironment::root()).toString(),
                               QUrl::fromLocalFile(png + QStringLiteral(".missing")).toString()})
        EXPECT_TRUE(PortalScreenCapture::readScreenshot(uri).isNull()) << uri.toStdString();
}

// The overlay over the portal's image: a refused screenshot and a failed one end the snip with
// the popover saying why (no overlay), and the portal's image is what the overlay shows.
TEST(PortalScreenCapture, TheOverlayShowsThePortalsImageOrEndsTheSnip)
{
    PrivateSessionBus bus;
    FakePortal portal(bus.connect(QStringLiteral("desktop")));
    ASSERT_TRUE(portal.isServing());
    QScreen* screen = QGuiApplication::primaryScreen();
    const QString file = TestEnvironment::root() + QStringLiteral("/desktop.png");
    ASSERT_TRUE(numberedImage(screen->geometry().size()).save(file));
    const QString tall = TestEnvironment::root() + QStringLiteral("/tall.png");
    ASSERT_TRUE(numberedImage(screen->geometry().size() + QSize(0, 40)).save(tall));
    const struct {
        const char* name;
        uint response;
        QString uri;
        bool shown;
        QString reason;
    } cases[] = {
        {"refused", 1, QString(), false, QStringLiteral("The desktop refused the screenshot.")},
        {"failed", 2, QString(), false, QStringLiteral("The desktop's screenshot service failed to take it.")},
        {"no image at the address", 0, QUrl::fromLocalFile(file + QStringLiteral(".gone")).toString(), false,
         QStringLiteral("The desktop's screenshot could not be read.")},
        {"an image of another shape", 0, QUrl::fromLocalFile(tall).toString(), false,
         QStringLiteral("The desktop's screenshot is not of the screens as they are now.")},
        {"taken", 0, QUrl::fromLocalFile(file).toString(), true, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        portal.answerWithRequest(screenshotInterface, QStringLiteral("Screenshot"), c.response,
                                 [uri = c.uri](const QDBusMessage&) { return QVariantMap{{QStringLiteral("uri"), uri}}; });
        RecordingStatusBar statusBar;
        OverlayController overlay(&statusBar, nullptr, std::make_unique<PortalScreenCapture>(bus.connect(QStringLiteral("app"))));
        overlay.show();
        EXPECT_TRUE(overlay.isAwaitingCapture());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !overlay.isAwaitingCapture(); }, 10000));
        EXPECT_EQ(overlay.isShown(), c.shown);
        EXPECT_FALSE(statusBar.calls.contains(QStringLiteral("closePopover")));
        EXPECT_EQ(statusBar.captureFailures, c.shown ? QStringList() : QStringList{c.reason});
        const QVariantMap options = qdbus_cast<QVariantMap>(portal.calls(screenshotInterface, QStringLiteral("Screenshot")).last().arguments().last());
        EXPECT_EQ(options.value(QStringLiteral("interactive")), false);
        if (c.shown) {
            ASSERT_EQ(overlay.overlayWindows().size(), 1);
            OverlayWindow* window = overlay.overlayWindows().first();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
            ASSERT_TRUE(QTest::qWaitFor([&] { return window->hasPainted(); }, 10000));
            // Dimmed, but the portal's image on the screen: its red and green rise across it.
            const QImage drawn = screen->grabWindow(0).toImage();
            EXPECT_LT(qRed(drawn.pixel(10, 10)), qRed(drawn.pixel(200, 10)));
            EXPECT_LT(qGreen(drawn.pixel(10, 10)), qGreen(drawn.pixel(10, 200)));
            overlay.finishSelection(false);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("app"));
    }
}
