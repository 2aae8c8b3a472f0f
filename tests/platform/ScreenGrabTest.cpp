#include "platform/PngEncoder.h"
#include "platform/ScreenGrab.h"

#include <QBuffer>
#include <QImageReader>

#include <gtest/gtest.h>

namespace {

// A screen image whose every device pixel encodes its own position, so a crop can be checked
// pixel by pixel.
ScreenImage patterned(const QRect& geometry, qreal dpr, int tag)
{
    ScreenImage s;
    s.geometry = geometry;
    s.devicePixelRatio = dpr;
    s.image = QImage(QSize(qRound(geometry.width() * dpr), qRound(geometry.height() * dpr)), QImage::Format_RGB32);
    for (int y = 0; y < s.image.height(); ++y)
        for (int x = 0; x < s.image.width(); ++x)
            s.image.setPixel(x, y, qRgb(x % 256, y % 256, tag));
    return s;
}

}  // namespace

TEST(ScreenGrab, CropsInDevicePixelsAcrossScreens)
{
    ScreenGrab grab;
    grab.screens = {patterned({0, 0, 100, 50}, 1, 10), patterned({100, 0, 80, 60}, 1, 20)};

    // Inside one screen: an exact copy, the fractional rectangle widened to whole pixels.
    const QImage one = grab.crop(QRectF(10.5, 5.2, 20, 10));
    ASSERT_EQ(one.size(), QSize(21, 11));
    EXPECT_EQ(one.pixel(0, 0), qRgb(10, 5, 10));
    EXPECT_EQ(one.pixel(20, 10), qRgb(30, 15, 10));

    // Across the seam: each part from its own screen, one image.
    const QImage both = grab.crop(QRectF(90, 40, 30, 15));
    ASSERT_EQ(both.size(), QSize(30, 15));
    EXPECT_EQ(both.pixel(9, 0), qRgb(99, 40, 10));
    EXPECT_EQ(both.pixel(10, 0), qRgb(0, 40, 20));
    EXPECT_EQ(both.pixel(29, 14), qRgb(19, 54, 20));
    EXPECT_EQ(both.pixel(0, 14), qRgb(0, 0, 0));  // below the shorter left screen: no screen

    EXPECT_TRUE(grab.crop(QRectF(500, 500, 20, 20)).isNull());
}

TEST(ScreenGrab, HighDensityScreenGivesDevicePixels)
{
    ScreenGrab grab;
    grab.screens = {patterned({0, 0, 100, 100}, 2, 1)};
    const QImage image = grab.crop(QRectF(10, 20, 30, 40));
    ASSERT_EQ(image.size(), QSize(60, 80));
    EXPECT_EQ(image.pixel(0, 0), qRgb(20, 40, 1));
    EXPECT_EQ(image.pixel(59, 79), qRgb(79, 119, 1));
}

TEST(PngEncoder, RoundTripsExactlyInOneOrManyStrips)
{
    const struct {
        QSize size;
        bool alpha;
    } cases[] = {{{1, 1}, false}, {{300, 63}, false}, {{301, 1000}, false}, {{257, 700}, true}};
    for (const auto& c : cases) {
        QImage image = patterned(QRect(QPoint(), c.size), 1, 7).image;
        if (c.alpha) {
            image = image.convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < image.height(); ++y)
                image.setPixel(y % image.width(), y, qRgba(1, 2, 3, y % 256));
        }
        const QByteArray png = encodePNG(image);
        ASSERT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
        const QImage back = QImage::fromData(png, "png");
        ASSERT_FALSE(back.isNull()) << c.size.width() << "x" << c.size.height();
        EXPECT_EQ(back.hasAlphaChannel(), c.alpha);
        EXPECT_EQ(back.convertToFormat(image.format()), image) << c.size.width() << "x" << c.size.height();
    }
    EXPECT_TRUE(encodePNG(QImage()).isEmpty());
}
