#pragma once

#include "platform/DesktopPlatform.h"

#include <QDBusConnection>

// A Wayland session: global shortcuts and screenshots through the XDG desktop portals, on the
// session bus; the compositor lets no client grab keys or read the screen itself.
class PortalPlatform : public DesktopPlatform {
public:
    explicit PortalPlatform(QDBusConnection bus) : bus_(std::move(bus)) {}

    DesktopSessionKind kind() const override { return DesktopSessionKind::wayland; }
    std::unique_ptr<GlobalHotKeys> makeGlobalHotKeys() override;
    std::unique_ptr<ScreenCapture> makeScreenCapture() override;

private:
    QDBusConnection bus_;
};
