#include "platform/ScreenGrab.h"

#include "platform/ResidentPages.h"
#include "platform/X11Pixels.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// A frozen screen's pixels: private memory of the process, mapped for this grab alone and
// unmapped with the last image using it, so nothing of a screen stays between snips. The kernel
// is asked for huge pages: a full screen then costs a handful of page faults instead of thousands,
// which on a virtual machine take longer than filling the memory.
struct FrozenPixels {
    void* mapping = nullptr;
    std::size_t mappingSize = 0;
    uchar* pixels = nullptr;

    static FrozenPixels* make(std::size_t size)
    {
        constexpr std::size_t hugePage = std::size_t(2) << 20;
        const std::size_t mappingSize = size + hugePage;
        void* mapping = mmap(nullptr, mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
            return nullptr;
        auto* pixels = reinterpret_cast<uchar*>((reinterpret_cast<std::uintptr_t>(mapping) + hugePage - 1) & ~(hugePage - 1));
        madvise(pixels, size, MADV_HUGEPAGE);
        return new FrozenPixels{mapping, mappingSize, pixels};
    }

    static void release(void* info)
    {
        auto* frozen = static_cast<FrozenPixels*>(info);
        munmap(frozen->mapping, frozen->mappingSize);
        delete frozen;
    }
};

// Rows of a screen asked for in one GetImage request. Bands of about half a megabyte keep the
// server's and the connection's buffers small and warm, where one reply of a whole screen would
// pass through fresh memory on both sides; a few requests ahead keep the server busy.
constexpr std::size_t bandBytes = std::size_t(512) << 10;
constexpr int requestsAhead = 4;

// Copies `area` of the root window (device pixels) into `pixels` (Format_RGB32 rows of the
// area's width). False when the server refuses a band.
bool readRoot(xcb_connection_t* connection, xcb_window_t root, const QRect& area, uchar* pixels)
{
    const std::size_t bytesPerLine = std::size_t(area.width()) * 4;
    const int bandRows = int(std::clamp<std::size_t>(bandBytes / bytesPerLine, 1, std::size_t(area.height())));
    const int bands = (area.height() + bandRows - 1) / bandRows;
    std::vector<xcb_get_image_cookie_t> cookies;
    cookies.reserve(std::size_t(bands));
    auto request = [&] {
        const int y = int(cookies.size()) * bandRows;
        cookies.push_back(xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(area.x()),
                                        int16_t(area.y() + y), uint16_t(area.width()),
                                        uint16_t(std::min(bandRows, area.height() - y)), ~0u));
    };
    while (int(cookies.size()) < std::min(bands, requestsAhead))
        request();
    bool ok = true;
    for (int band = 0; band < bands; ++band) {
        xcb_generic_error_t* error = nullptr;
        xcb_get_image_reply_t* reply = xcb_get_image_reply(connection, cookies[std::size_t(band)], &error);
        if (int(cookies.size()) < bands)
            request();
        const std::size_t expected = std::size_t(std::min(bandRows, area.height() - band * bandRows)) * bytesPerLine;
        if (ok && reply && !error && reply->depth == 24 && std::size_t(xcb_get_image_data_length(reply)) == expected)
            std::memcpy(pixels + std::size_t(band) * std::size_t(bandRows) * bytesPerLine, xcb_get_image_data(reply), expected);
        else
            ok = false;
        free(reply);
        free(error);
    }
    return ok;
}

// The root window when the server hands its pixels over in the layout of QImage::Format_RGB32,
// else none.
std::optional<xcb_window_t> pixelCompatibleRoot(xcb_connection_t* connection)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    if (xcb_setup_roots_length(setup) != 1)
        return std::nullopt;
    const xcb_screen_t* root = xcb_setup_roots_iterator(setup).data;
    if (!storesRgb32(connection, root->root_visual, root->root_depth))
        return std::nullopt;
    return root->root;
}

// The screen's rectangle in the root window's device pixels: Qt keeps a screen's top-left
// corner and scales its size. None when the scaled size is not whole pixels.
std::optional<QRect> devicePixelArea(const QScreen* screen)
{
    const QRect geometry = screen->geometry();
    const qreal dpr = screen->devicePixelRatio();
    const qreal width = geometry.width() * dpr;
    const qreal height = geometry.height() * dpr;
    if (std::abs(width - std::round(width)) > 1e-6 || std::abs(height - std::round(height)) > 1e-6)
        return std::nullopt;
    return QRect(geometry.topLeft(), QSize(int(std::round(width)), int(std::round(height))));
}

// The server leaves the unused fourth byte of its pixels zero, where Format_RGB32 wants 0xff.
// Only what leaves the overlay is mended: painting ignores that byte.
QImage opaque(QImage image)
{
    if (image.format() != QImage::Format_RGB32)
        return image;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0, width = image.width(); x < width; ++x)
            line[x] |= 0xff000000u;
    }
    return image;
}

}  // namespace

ScreenGrab ScreenGrab::grabAllScreens()
{
    struct Pending {
        qsizetype index;
        QRect area;
        FrozenPixels* frozen;
    };
    ScreenGrab grab;
    std::vector<Pending> pending;
    std::vector<MemoryRange> fresh;
    xcb_connection_t* connection = x11Connection();
    const std::optional<xcb_window_t> root = connection ? pixelCompatibleRoot(connection) : std::nullopt;
    for (QScreen* screen : QGuiApplication::screens()) {
        ScreenImage shot;
        shot.screen = screen;
        shot.geometry = screen->geometry();
        shot.devicePixelRatio = screen->devicePixelRatio();
        if (root)
            if (const std::optional<QRect> area = devicePixelArea(screen); area && !area->isEmpty()) {
                const std::size_t bytes = std::size_t(area->width()) * 4 * std::size_t(area->height());
                if (FrozenPixels* frozen = FrozenPixels::make(bytes)) {
                    pending.push_back({grab.screens.size(), *area, frozen});
                    fresh.push_back({frozen->pixels, bytes});
                }
            }
        grab.screens.append(std::move(shot));
    }
    makeResident(fresh);
    if (!pending.empty()) {
        // Every screen as it is at one moment: no other client draws while the bands are read.
        xcb_grab_server(connection);
        for (const Pending& p : pending) {
            if (!readRoot(connection, *root, p.area, p.frozen->pixels)) {
                FrozenPixels::release(p.frozen);
                continue;
            }
            grab.screens[p.index].image = QImage(p.frozen->pixels, p.area.width(), p.area.height(), qsizetype(p.area.width()) * 4,
                                                 QImage::Format_RGB32, FrozenPixels::release, p.frozen);
        }
        xcb_ungrab_server(connection);
        xcb_flush(connection);
    }

    for (ScreenImage& shot : grab.screens)
        if (shot.image.isNull()) {
            shot.image = shot.screen->grabWindow(0).toImage();
            shot.image.setDevicePixelRatio(1);
        }
    return grab;
}

QImage ScreenGrab::crop(const QRectF& rect) const
{
    const QRect area = rect.toAlignedRect();
    qreal ratio = 0;
    QList<const ScreenImage*> touched;
    for (const ScreenImage& shot : screens) {
        if (shot.geometry.intersects(area) && !shot.image.isNull()) {
            touched.append(&shot);
            ratio = std::max(ratio, shot.devicePixelRatio);
        }
    }
    if (touched.isEmpty() || area.isEmpty())
        return {};

    auto toDevice = [](const QRect& r, qreal dpr) {
        return QRect(qRound(r.x() * dpr), qRound(r.y() * dpr), qRound(r.width() * dpr), qRound(r.height() * dpr));
    };
    // The common case, one screen: a plain copy of its pixels.
    if (touched.size() == 1 && touched.first()->geometry.contains(area)) {
        const ScreenImage& shot = *touched.first();
        return opaque(shot.image.copy(toDevice(area.translated(-shot.geometry.topLeft()), shot.devicePixelRatio)));
    }

    QImage result(toDevice(QRect(QPoint(), area.size()), ratio).size(), QImage::Format_RGB32);
    result.fill(Qt::black);
    QPainter painter(&result);
    for (const ScreenImage* shot : touched) {
        const QRect part = shot->geometry.intersected(area);
        const QRect source = toDevice(part.translated(-shot->geometry.topLeft()), shot->devicePixelRatio);
        const QRect target = toDevice(part.translated(-area.topLeft()), ratio);
        painter.drawImage(target, shot->image, source);
    }
    painter.end();
    return opaque(std::move(result));
}
