/*
 * Sends freshly rendered pixels to a window with PutImage requests, reusing one small buffer for
 * band after band. The constructor checks the window's pixel format and works out the largest
 * band; paint() then cuts each rectangle of the area into bands, has the callback draw each one
 * and sends it before the next overwrites the buffer.
 */
#include "platform/X11WindowPainter.h"

#include "platform/X11Pixels.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Large enough that a screen takes a few dozen requests, small enough to stay in the caches.
constexpr std::size_t preferredBandBytes = std::size_t(512) << 10;

}  // namespace

X11WindowPainter::X11WindowPainter(WId window)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection || !window)
        return;
    const auto id = xcb_window_t(window);
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr);
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
    const bool usable = attributes && geometry && storesRgb32(connection, attributes->visual, geometry->depth);
    free(attributes);
    free(geometry);
    if (!usable)
        return;
    // What one PutImage request may carry besides its header.
    const std::size_t maxRequestBytes = std::size_t(xcb_get_maximum_request_length(connection)) * 4;
    if (maxRequestBytes <= sizeof(xcb_put_image_request_t))
        return;
    maxBandBytes_ = std::min(preferredBandBytes, maxRequestBytes - sizeof(xcb_put_image_request_t));
    connection_ = connection;
    window_ = id;
    // isValid() tests gc_, so setting it only after the checks leaves the painter unusable on each
    // early return.
    gc_ = xcb_generate_id(connection);
    const uint32_t noExposures = 0;
    xcb_create_gc(connection, gc_, id, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
}

X11WindowPainter::~X11WindowPainter()
{
    // Once Qt has dropped its connection, the stored pointer may only be compared, not used; the
    // server frees the context with the connection.
    if (gc_ && x11Connection() == connection_)
        xcb_free_gc(connection_, gc_);
}

void X11WindowPainter::paint(const QRegion& area, const std::function<void(QImage& image, const QRect& band)>& render)
{
    if (!isValid())
        return;
    for (const QRect& rect : area) {
        const std::size_t bytesPerLine = std::size_t(rect.width()) * 4;
        // Past this check the division below has a nonzero divisor and gives at least one row,
        // without which the loop would not advance.
        if (rect.isEmpty() || bytesPerLine > maxBandBytes_)
            continue;
        // With a 512 KiB band, a 1920x1080 rectangle has 7680 bytes per line and so 68 rows per
        // band: 15 full bands and a last one of 60 rows.
        const int rows = int(std::min<std::size_t>(maxBandBytes_ / bytesPerLine, std::size_t(rect.height())));
        if (band_.size() < qsizetype(bytesPerLine) * rows)
            band_.resize(qsizetype(std::min(maxBandBytes_, bytesPerLine * std::size_t(rect.height()))));
        for (int y = rect.top(); y <= rect.bottom(); y += rows) {
            const QRect band(rect.left(), y, rect.width(), std::min(rows, rect.bottom() + 1 - y));
            // The image borrows band_ and still shows earlier pixels, so `render` must cover the
            // whole band and not keep the image.
            QImage image(reinterpret_cast<uchar*>(band_.data()), band.width(), band.height(), qsizetype(bytesPerLine),
                         QImage::Format_RGB32);
            render(image, band);
            // xcb has copied or written out the data when this returns, so the buffer is free for
            // the next band.
            xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, uint16_t(band.width()),
                          uint16_t(band.height()), int16_t(band.left()), int16_t(band.top()), 0, 24,
                          uint32_t(bytesPerLine * std::size_t(band.height())), image.constBits());
        }
    }
    xcb_flush(connection_);
}
