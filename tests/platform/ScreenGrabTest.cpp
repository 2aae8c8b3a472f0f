#include "platform/PngEncoder.h"
#include "platform/ResidentPages.h"
#include "platform/ScreenGrab.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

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

// A window of one colour, drawn by the X server at a fixed place.
class ColourWindow : public QWidget {
public:
    explicit ColourWindow(QRect geometry)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint)
    {
        setGeometry(geometry);
    }
    QColor colour = Qt::red;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour); }
};

// Whether every pixel of `area` (device pixels of the image) has `colour`.
bool allOf(const QImage& image, QRect area, QColor colour)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if ((image.pixel(x, y) & 0xffffff) != (colour.rgb() & 0xffffff))
                return false;
    return true;
}

// Whether every page of `size` bytes from `data` is mapped in this process.
bool mapped(const uchar* data, std::size_t size)
{
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = std::uintptr_t(data) & ~(page - 1);
    std::vector<unsigned char> resident((std::uintptr_t(data) + size - begin + page - 1) / page);
    return mincore(reinterpret_cast<void*>(begin), std::uintptr_t(data) + size - begin, resident.data()) == 0;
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

// On the X server: every grab holds the screen as it was at that grab, also while an earlier
// grab is still held and when a later one reuses the memory of one let go; a crop is clean
// Format_RGB32 and equals Qt's own grab of the screen.
TEST(ScreenGrab, EachGrabHoldsTheScreenAsItWasThen)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server";
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(screen->devicePixelRatio(), 1.0);
    const QRect place(screen->geometry().topLeft() + QPoint(40, 30), QSize(120, 80));
    ColourWindow window(place);
    window.show();
    const QRect inside = place.translated(-screen->geometry().topLeft()).adjusted(2, 2, -2, -2);
    auto grabShowing = [&](QColor colour) {
        window.colour = colour;
        window.update();
        ScreenGrab grab;
        // The server shows the new colour a little after the repaint.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            grab = ScreenGrab::grabAllScreens();
            return !grab.screens.isEmpty() && allOf(grab.screens.first().image, inside, colour);
        }, 20000)) << colour.name().toStdString();
        return grab;
    };

    ScreenGrab red = grabShowing(Qt::red);
    ScreenGrab blue = grabShowing(Qt::blue);
    EXPECT_TRUE(allOf(red.screens.first().image, inside, Qt::red)) << "an earlier grab was overwritten";
    EXPECT_TRUE(allOf(blue.screens.first().image, inside, Qt::blue));
    red = ScreenGrab();
    blue = ScreenGrab();
    const ScreenGrab green = grabShowing(Qt::green);
    ASSERT_EQ(green.screens.size(), QGuiApplication::screens().size());
    EXPECT_EQ(green.screens.first().screen, screen);
    EXPECT_EQ(green.screens.first().geometry, screen->geometry());

    // Other tests' windows may come and go on this server between two grabs: the same screen
    // is caught in the end.
    QImage whole;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        whole = ScreenGrab::grabAllScreens().crop(QRectF(screen->geometry()));
        return whole == screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    }, 20000)) << "a grab differs from Qt's own grab of the screen";
    ASSERT_EQ(whole.size(), screen->geometry().size());
    bool opaque = true;
    for (int y = 0; y < whole.height() && opaque; ++y)
        for (int x = 0; x < whole.width() && opaque; ++x)
            opaque = reinterpret_cast<const quint32*>(whole.constScanLine(y))[x] >> 24 == 0xff;
    EXPECT_TRUE(opaque);
}

// Nothing of a screen stays in the process between snips: the pixels of a grab are given back
// to the system with the last image that uses them, copies of the image included.
TEST(ScreenGrab, PixelsGoBackWithTheLastImageUsingThem)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server";
    ScreenGrab grab = ScreenGrab::grabAllScreens();
    ASSERT_FALSE(grab.screens.isEmpty());
    QImage copy = grab.screens.first().image;
    const uchar* pixels = copy.constBits();
    const auto size = std::size_t(copy.sizeInBytes());
    ASSERT_GT(size, std::size_t(1) << 20);
    ASSERT_TRUE(mapped(pixels, size));
    grab = ScreenGrab();
    EXPECT_TRUE(mapped(pixels, size)) << "given back while a copy of the image still shows it";
    EXPECT_EQ(copy.constBits(), pixels);
    copy = QImage();
    EXPECT_FALSE(mapped(pixels, size));
}

TEST(ResidentPages, SharesCoverEveryByteOnceAndCutAtWholePages)
{
    const long page = sysconf(_SC_PAGESIZE);
    const std::vector<std::vector<std::size_t>> cases = {
        {1}, {std::size_t(page) * 3 + 5}, {std::size_t(10) << 20}, {std::size_t(3) << 20, 1, (std::size_t(5) << 20) + 123}};
    for (const auto& sizes : cases) {
        std::vector<std::vector<unsigned char>> buffers;
        std::vector<MemoryRange> ranges;
        for (std::size_t size : sizes)
            buffers.emplace_back(size, 0);
        for (auto& buffer : buffers)
            ranges.push_back({buffer.data(), buffer.size()});
        std::mutex mutex;
        bool cutInsideAPage = false;
        std::set<std::size_t> threads;
        forEachShare(ranges, [&](const MemoryRange& piece) {
            for (std::size_t i = 0; i < piece.size; ++i)
                ++static_cast<unsigned char*>(piece.data)[i];
            const std::lock_guard lock(mutex);
            threads.insert(std::hash<std::thread::id>()(std::this_thread::get_id()));
            for (auto& buffer : buffers) {
                const auto offset = static_cast<unsigned char*>(piece.data) - buffer.data();
                if (offset >= 0 && std::size_t(offset) < buffer.size() && offset % page != 0)
                    cutInsideAPage = true;
            }
        });
        for (const auto& buffer : buffers)
            EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b == 1; }))
                << sizes.size() << " ranges, the first of " << sizes.front();
        EXPECT_FALSE(cutInsideAPage);
        EXPECT_LE(threads.size(), 4u);
    }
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
