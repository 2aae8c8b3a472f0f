/*
 * Picks the X11 or the portal implementation by the kind of session and keeps one instance for the
 * whole process.
 */
#include "platform/DesktopPlatform.h"

#include "platform/DebugLog.h"
#include "platform/X11Platform.h"
#include "platform/portal/PortalPlatform.h"

#include <QDBusConnection>

DesktopPlatform& DesktopPlatform::current()
{
    // Built at the first call, in a thread-safe way; later calls return the same object.
    static const std::unique_ptr<DesktopPlatform> platform = [] {
        const DesktopSessionKind kind = DesktopSession::current();
        debugLog(QStringLiteral("DesktopPlatform: %1 session").arg(QLatin1String(DesktopSession::name(kind))));
        return make(kind);
    }();
    return *platform;
}

std::unique_ptr<DesktopPlatform> DesktopPlatform::make(DesktopSessionKind kind)
{
    if (kind == DesktopSessionKind::wayland)
        return std::make_unique<PortalPlatform>(QDBusConnection::sessionBus());
    return std::make_unique<X11Platform>();
}
