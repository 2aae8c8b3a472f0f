#include "platform/Clipboard.h"

#include "platform/DebugLog.h"
#include "platform/X11Pixels.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// Far longer than a round trip to any X server that still answers; only a stalled server waits
// this long, and the copy then goes ahead with the time Qt already has.
constexpr int serverTimeWaitMs = 2000;

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_NONE);
    std::free(reply);
    return atom;
}

// A hidden window of Qt's own: Qt selects property changes on its windows and takes the time of
// each PropertyNotify it handles for one of them as its clock, so a zero-length change to a
// property of this window brings Qt's time up to the server's.
struct TimeProbe {
    QWindow* window = nullptr;
    xcb_atom_t property = XCB_NONE;
    xcb_atom_t clipboard = XCB_NONE;
};

TimeProbe& timeProbe()
{
    static TimeProbe probe;
    return probe;
}

// Runs while the application is torn down, before its connection to the X server closes.
void dropTimeProbe()
{
    delete timeProbe().window;
    timeProbe() = {};
}

const TimeProbe& timeProbeOn(xcb_connection_t* connection)
{
    TimeProbe& probe = timeProbe();
    if (!probe.window) {
        probe.window = new QWindow;
        probe.window->create();
        probe.property = internAtom(connection, "_ORBIQUELL_TIME_PROBE");
        probe.clipboard = internAtom(connection, "CLIPBOARD");
        qAddPostRoutine(dropTimeProbe);
    }
    return probe;
}

// Notices the probe's PropertyNotify on its way into Qt.
class TimeProbeWatch : public QAbstractNativeEventFilter {
public:
    TimeProbeWatch(xcb_window_t window, xcb_atom_t property) : window_(window), property_(property) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            seen_ = seen_ || (notify->window == window_ && notify->atom == property_);
        }
        // Never swallowed: Qt's own handling of the event, right after this, is what sets its time.
        return false;
    }

    bool seen() const { return seen_; }

private:
    xcb_window_t window_;
    xcb_atom_t property_;
    bool seen_ = false;
};

bool bringTimeUpToDate(xcb_connection_t* connection, const TimeProbe& probe)
{
    if (!probe.window || probe.property == XCB_NONE)
        return false;
    const auto window = xcb_window_t(probe.window->winId());
    TimeProbeWatch watch(window, probe.property);
    QCoreApplication::instance()->installNativeEventFilter(&watch);
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, probe.property, XCB_ATOM_INTEGER, 32, 0, nullptr);
    xcb_flush(connection);
    // The bound's own timer event wakes the wait when the server never answers. processEvents
    // rather than a nested event loop: objects whose deletion is pending stay alive meanwhile.
    QTimer bound;
    bound.setSingleShot(true);
    bound.start(serverTimeWaitMs);
    while (!watch.seen() && bound.isActive())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    QCoreApplication::instance()->removeNativeEventFilter(&watch);
    return watch.seen();
}

bool ownedByThisProcess(xcb_connection_t* connection, xcb_atom_t selection)
{
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const xcb_window_t owner = reply ? reply->owner : xcb_window_t(XCB_NONE);
    std::free(reply);
    // Every window this connection creates has an id from the connection's own range.
    const xcb_setup_t* setup = xcb_get_setup(connection);
    return owner != XCB_NONE && (owner & ~setup->resource_id_mask) == setup->resource_id_base;
}

}  // namespace

void copyToClipboard(const QString& text)
{
    static quint64 latestCopy = 0;
    const quint64 copy = ++latestCopy;
    xcb_connection_t* connection = x11Connection();
    if (!connection) {
        QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
        return;
    }
    const TimeProbe& probe = timeProbeOn(connection);
    if (!bringTimeUpToDate(connection, probe))
        debugLog(QStringLiteral("Clipboard: no current time from the X server"));
    // A copy made while this one waited is the newer one and keeps the clipboard.
    if (copy != latestCopy)
        return;
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
    if (probe.clipboard != XCB_NONE && !ownedByThisProcess(connection, probe.clipboard))
        debugLog(QStringLiteral("Clipboard: the X server refused the clipboard; the text was not copied"));
}
