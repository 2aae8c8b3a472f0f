/*
 * Decides between X11 and Wayland from environment variables and keeps the answer for the process.
 */
#include "platform/DesktopSession.h"

namespace DesktopSession {

DesktopSessionKind kindFor(const QProcessEnvironment& environment)
{
    // The order matters: the override is looked at first. A value that is neither name, such as
    // "tty", decides nothing, so the next variable is tried and finally WAYLAND_DISPLAY.
    for (const char* variable : {"ORBIQUELL_SESSION", "XDG_SESSION_TYPE"}) {
        const QString value = environment.value(QString::fromLatin1(variable)).trimmed().toLower();
        if (value == QLatin1String("wayland"))
            return DesktopSessionKind::wayland;
        if (value == QLatin1String("x11"))
            return DesktopSessionKind::x11;
    }
    return environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() ? DesktopSessionKind::x11
                                                                           : DesktopSessionKind::wayland;
}

DesktopSessionKind current()
{
    static const DesktopSessionKind kind = kindFor(QProcessEnvironment::systemEnvironment());
    return kind;
}

const char* name(DesktopSessionKind kind)
{
    return kind == DesktopSessionKind::wayland ? "Wayland" : "X11";
}

}  // namespace DesktopSession
