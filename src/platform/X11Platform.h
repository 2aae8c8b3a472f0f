#pragma once

#include "platform/DesktopPlatform.h"

// The X11 session: hot keys grabbed on the root window, screens read from the X server at the
// moment of the snip.
class X11Platform : public DesktopPlatform {
public:
    DesktopSessionKind kind() const override { return DesktopSessionKind::x11; }
    std::unique_ptr<GlobalHotKeys> makeGlobalHotKeys() override;
    std::unique_ptr<ScreenCapture> makeScreenCapture() override;
};
