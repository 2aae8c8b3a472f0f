/*
 * Feeds a table of made-up environments to DesktopSession::kindFor and compares the X11 or Wayland
 * answer with the one in the row. Each row fills a fresh QProcessEnvironment, so the session
 * running the tests has no influence and no row sees another's variables.
 */
#include "platform/DesktopSession.h"

#include <gtest/gtest.h>

// The session's own variables pick the path; the app's switch overrides them either way.
TEST(DesktopSession, SessionVariablesPickThePathAndTheSwitchForcesEither)
{
    // A null field leaves its variable out of the environment altogether. The "bogus" row shows
    // that an unknown forced value is passed over: the session type "wayland" then decides.
    const struct {
        const char* forced;
        const char* sessionType;
        const char* waylandDisplay;
        DesktopSessionKind kind;
    } cases[] = {
        {nullptr, nullptr, nullptr, DesktopSessionKind::x11},
        {nullptr, "x11", nullptr, DesktopSessionKind::x11},
        {nullptr, "wayland", nullptr, DesktopSessionKind::wayland},
        {nullptr, "Wayland", nullptr, DesktopSessionKind::wayland},
        {nullptr, nullptr, "wayland-0", DesktopSessionKind::wayland},
        {nullptr, "x11", "wayland-0", DesktopSessionKind::x11},      // an X11 session with a nested compositor
        {nullptr, "tty", "wayland-0", DesktopSessionKind::wayland},  // an unknown type leaves it to the display
        {"x11", "wayland", "wayland-0", DesktopSessionKind::x11},
        {"wayland", "x11", nullptr, DesktopSessionKind::wayland},
        {"bogus", "wayland", nullptr, DesktopSessionKind::wayland},
    };
    for (const auto& c : cases) {
        QProcessEnvironment env;
        if (c.forced)
            env.insert(QStringLiteral("ORBIQUELL_SESSION"), QString::fromLatin1(c.forced));
        if (c.sessionType)
            env.insert(QStringLiteral("XDG_SESSION_TYPE"), QString::fromLatin1(c.sessionType));
        if (c.waylandDisplay)
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLatin1(c.waylandDisplay));
        // The streamed text names the row's three inputs, with "-" for an absent one, because the
        // compared kinds alone don't tell which row failed.
        EXPECT_EQ(DesktopSession::kindFor(env), c.kind)
            << (c.forced ? c.forced : "-") << " " << (c.sessionType ? c.sessionType : "-") << " " << (c.waylandDisplay ? c.waylandDisplay : "-");
    }
}
