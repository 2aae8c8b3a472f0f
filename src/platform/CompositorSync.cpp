#include "platform/CompositorSync.h"

#include "platform/DebugLog.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include <memory>

namespace {

// One pending answer: the compositor's "done" or the bound, whichever comes first, ends it.
struct Waiter {
    QPointer<QObject> context;
    std::function<void()> done;
    wl_callback* callback = nullptr;
    QTimer bound;

    void finish(bool answered)
    {
        if (callback) {
            wl_callback_destroy(callback);
            callback = nullptr;
        }
        bound.stop();
        if (!answered)
            debugLog(QStringLiteral("CompositorSync: no answer from the compositor in time; going on"));
        auto run = std::exchange(done, {});
        if (run && context)
            run();
    }
};

void handleDone(void* data, wl_callback*, uint32_t)
{
    auto* waiter = static_cast<Waiter*>(data);
    waiter->finish(true);
    QTimer::singleShot(0, [waiter] { delete waiter; });
}

const wl_callback_listener listener = {handleDone};

wl_display* waylandDisplay()
{
    if (QGuiApplication::platformName() != QLatin1String("wayland"))
        return nullptr;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    return native ? static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display")) : nullptr;
}

}  // namespace

namespace CompositorSync {

void afterPendingRequests(QObject* context, int boundMs, std::function<void()> done)
{
    wl_display* display = waylandDisplay();
    if (!display) {
        QPointer<QObject> guard(context);
        QTimer::singleShot(0, context, [guard, done = std::move(done)] {
            if (guard && done)
                done();
        });
        return;
    }
    auto* waiter = new Waiter;
    waiter->context = context;
    waiter->done = std::move(done);
    waiter->bound.setSingleShot(true);
    QObject::connect(&waiter->bound, &QTimer::timeout, [waiter] {
        waiter->finish(false);
        // The callback is gone with the finish: nothing of the compositor's can reach it now.
        QTimer::singleShot(0, [waiter] { delete waiter; });
    });
    // The sync goes out after everything sent before it; its answer comes after all of it was
    // handled. Qt dispatches the default queue on the main thread, so the listener runs there.
    waiter->callback = wl_display_sync(display);
    wl_callback_add_listener(waiter->callback, &listener, waiter);
    wl_display_flush(display);
    waiter->bound.start(boundMs);
}

}  // namespace CompositorSync
