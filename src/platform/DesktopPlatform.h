#pragma once

#include "platform/DesktopSession.h"

#include <memory>

class GlobalHotKeys;
class ScreenCapture;

// The desktop services the snip road needs, for one kind of session: global hot keys and the
// capture of every screen. X11 reaches them through the X server; a Wayland session through the
// XDG desktop portals on the session bus.
class DesktopPlatform {
public:
    virtual ~DesktopPlatform() = default;

    // The platform of the session this process runs in (see DesktopSession), made once.
    static DesktopPlatform& current();
    static std::unique_ptr<DesktopPlatform> make(DesktopSessionKind kind);

    virtual DesktopSessionKind kind() const = 0;
    virtual std::unique_ptr<GlobalHotKeys> makeGlobalHotKeys() = 0;
    virtual std::unique_ptr<ScreenCapture> makeScreenCapture() = 0;
};
