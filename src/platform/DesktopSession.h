#pragma once

#include <QProcessEnvironment>

// The kind of desktop session the app runs in, which decides how it reaches global keys and the
// screen's pixels: straight through the X server, or through the desktop's portals.
enum class DesktopSessionKind { x11, wayland };

namespace DesktopSession {

// ORBIQUELL_SESSION=x11 or =wayland forces a kind; otherwise XDG_SESSION_TYPE says which, and
// without it a set WAYLAND_DISPLAY means Wayland. Anything else is X11.
DesktopSessionKind kindFor(const QProcessEnvironment& environment);
// The kind for this process's environment, decided once.
DesktopSessionKind current();
const char* name(DesktopSessionKind kind);

}  // namespace DesktopSession
