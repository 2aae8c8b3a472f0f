#pragma once

#include <QObject>

#include <functional>

// Runs `done` once the display server has handled every request this program sent so far (a
// hidden window is then off the screen's next frame), or after `boundMs` when it does not
// answer. On Wayland the compositor answers a sync request on the program's own connection; an
// X server handles requests in order as they come, so there `done` runs at once. `done` runs
// once, on the main thread, unless `context` is gone first.
namespace CompositorSync {

inline constexpr int defaultBoundMs = 250;

void afterPendingRequests(QObject* context, int boundMs, std::function<void()> done);

}  // namespace CompositorSync
