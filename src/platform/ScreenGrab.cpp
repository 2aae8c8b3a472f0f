#include "platform/ScreenGrab.h"

#include "platform/ResidentPages.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cmath>
#include <mutex>
#include <optional>
#include <vector>

namespace {

// The X server writes the screens' pixels straight into memory shared with us (MIT-SHM): a grab
// is one copy on the server's side instead of a transfer through the socket and two more copies
// on ours. The shared segments stay attached between snips, ready for the next key, but hold
// no pages (and so no image) while no frozen image uses them.
struct SharedSegment {
    xcb_connection_t* connection = nullptr;
    xcb_shm_seg_t id = 0;
    void* address = nullptr;
    std::size_t size = 0;
};

xcb_connection_t* currentConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

void destroySegment(SharedSegment* segment)
{
    // The server lets go of it when told, or when our connection closes.
    if (currentConnection() == segment->connection) {
        xcb_shm_detach(segment->connection, segment->id);
        xcb_flush(segment->connection);
    }
    shmdt(segment->address);
    delete segment;
}

SharedSegment* createSegment(xcb_connection_t* connection, std::size_t size)
{
    const int shmId = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shmId < 0)
        return nullptr;
    void* address = shmat(shmId, nullptr, 0);
    bool attached = false;
    const xcb_shm_seg_t id = xcb_generate_id(connection);
    if (address != reinterpret_cast<void*>(-1)) {
        xcb_generic_error_t* error = xcb_request_check(connection, xcb_shm_attach_checked(connection, id, shmId, 0));
        attached = !error;
        free(error);
    }
    // Marked for removal now, it lives on while the server or we have it attached.
    shmctl(shmId, IPC_RMID, nullptr);
    if (!attached) {
        if (address != reinterpret_cast<void*>(-1))
            shmdt(address);
        return nullptr;
    }
    return new SharedSegment{connection, id, address, size};
}

// Segments no frozen image uses. Images may be let go on any thread.
class SegmentPool {
public:
    static SegmentPool& shared()
    {
        static auto* pool = new SegmentPool;  // never destroyed: images may outlive statics
        return *pool;
    }

    // One of `size` bytes for `connection`, idle or new; null when the server refuses.
    SharedSegment* take(xcb_connection_t* connection, std::size_t size)
    {
        {
            const std::lock_guard lock(mutex_);
            for (auto it = idle_.begin(); it != idle_.end(); ++it)
                if ((*it)->connection == connection && (*it)->size == size) {
                    SharedSegment* segment = *it;
                    idle_.erase(it);
                    return segment;
                }
        }
        return createSegment(connection, size);
    }

    // Frees the idle segments the last grab did not need (screens gone or resized).
    void dropIdle()
    {
        std::vector<SharedSegment*> dropped;
        {
            const std::lock_guard lock(mutex_);
            dropped.swap(idle_);
        }
        for (SharedSegment* segment : dropped)
            destroySegment(segment);
    }

    static void giveBack(void* info)
    {
        auto* segment = static_cast<SharedSegment*>(info);
        // The pixels go now; the segment stays for the next grab while its connection lives.
        if (currentConnection() != segment->connection || !releaseSharedPages({segment->address, segment->size})) {
            destroySegment(segment);
            return;
        }
        const std::lock_guard lock(shared().mutex_);
        shared().idle_.push_back(segment);
    }

private:
    std::mutex mutex_;
    std::vector<SharedSegment*> idle_;
};

// The root window when the server can hand its pixels over shared memory in the layout of
// QImage::Format_RGB32 (24-bit true colour stored in 32 bits, little-endian), else none.
std::optional<xcb_window_t> sharedMemoryRoot(xcb_connection_t* connection)
{
    if (QSysInfo::ByteOrder != QSysInfo::LittleEndian)
        return std::nullopt;
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection, &xcb_shm_id);
    if (!shm || !shm->present)
        return std::nullopt;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || xcb_setup_roots_length(setup) != 1)
        return std::nullopt;
    const xcb_screen_t* root = xcb_setup_roots_iterator(setup).data;
    if (root->root_depth != 24)
        return std::nullopt;
    bool thirtyTwoBits = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == 24)
            thirtyTwoBits = it.data->bits_per_pixel == 32;
    if (!thirtyTwoBits)
        return std::nullopt;
    for (auto depths = xcb_screen_allowed_depths_iterator(root); depths.rem; xcb_depth_next(&depths))
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals))
            if (visuals.data->visual_id == root->root_visual)
                return visuals.data->red_mask == 0xff0000 && visuals.data->green_mask == 0xff00
                               && visuals.data->blue_mask == 0xff
                           ? std::optional(root->root)
                           : std::nullopt;
    return std::nullopt;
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

ScreenGrab ScreenGrab::grabAllScreens(const std::vector<MemoryRange>& alongside)
{
    struct Pending {
        qsizetype index;
        QRect area;
        SharedSegment* segment;
        xcb_shm_get_image_cookie_t cookie{};
    };
    ScreenGrab grab;
    std::vector<Pending> pending;
    std::vector<MemoryRange> fresh;
    xcb_connection_t* connection = currentConnection();
    const std::optional<xcb_window_t> root = connection ? sharedMemoryRoot(connection) : std::nullopt;
    for (QScreen* screen : QGuiApplication::screens()) {
        ScreenImage shot;
        shot.screen = screen;
        shot.geometry = screen->geometry();
        shot.devicePixelRatio = screen->devicePixelRatio();
        if (root)
            if (const std::optional<QRect> area = devicePixelArea(screen); area && !area->isEmpty()) {
                const std::size_t bytes = std::size_t(area->width()) * 4 * std::size_t(area->height());
                if (SharedSegment* segment = SegmentPool::shared().take(connection, bytes)) {
                    pending.push_back({grab.screens.size(), *area, segment});
                    fresh.push_back({segment->address, bytes});
                }
            }
        grab.screens.append(std::move(shot));
    }
    SegmentPool::shared().dropIdle();
    makeResident(fresh);
    for (Pending& p : pending)
        p.cookie = xcb_shm_get_image(connection, *root, int16_t(p.area.x()), int16_t(p.area.y()),
                                     uint16_t(p.area.width()), uint16_t(p.area.height()), ~0u,
                                     XCB_IMAGE_FORMAT_Z_PIXMAP, p.segment->id, 0);
    xcb_flush(connection);
    // The caller's buffers while the server copies.
    makeResident(alongside);
    for (const Pending& p : pending) {
        xcb_generic_error_t* error = nullptr;
        xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(connection, p.cookie, &error);
        const bool ok = reply && !error && reply->depth == 24;
        free(reply);
        free(error);
        if (!ok) {
            SegmentPool::giveBack(p.segment);
            continue;
        }
        const qsizetype bytesPerLine = qsizetype(p.area.width()) * 4;
        grab.screens[p.index].image = QImage(static_cast<uchar*>(p.segment->address), p.area.width(), p.area.height(),
                                             bytesPerLine, QImage::Format_RGB32, SegmentPool::giveBack, p.segment);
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
