#include "platform/X11GlobalHotKeys.h"

#include "XServer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

// X11 headers last (the client's header brings them too): their macros (None, Bool, Status)
// clash with the test framework.
#include "XHotKeyClient.h"
#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace {

constexpr quint16 ansiA = 0, ansiZ = 6, ansiK = 40;

using Client = XHotKeyClient;

}  // namespace

TEST(X11GlobalHotKeys, FiresInEveryLockStateAndOnlyForItsCombination)
{
    XServer x;
    ASSERT_TRUE(x.isRunning());
    Client client(x);
    ASSERT_TRUE(client.display);
    X11GlobalHotKeys keys(client.connection, client.display);
    QSignalSpy fired(&keys, &GlobalHotKeys::activated);
    ASSERT_EQ(keys.registerHotKey(2, ansiA, GlobalHotKeys::Alt), 0);
    ASSERT_EQ(keys.registerHotKey(3, ansiK, GlobalHotKeys::Control | GlobalHotKeys::Shift), 0);

    const struct {
        QStringList presses;  // xdotool key arguments
        QList<quint32> expected;
    } cases[] = {
        {{"alt+a"}, {2}},
        {{"ctrl+shift+k"}, {3}},
        {{"a"}, {}},
        {{"ctrl+alt+a"}, {}},
        {{"Num_Lock", "alt+a", "Num_Lock"}, {2}},
        {{"Caps_Lock", "alt+a", "ctrl+shift+k", "Caps_Lock"}, {2, 3}},
        {{"Num_Lock", "Caps_Lock", "alt+a", "Caps_Lock", "Num_Lock"}, {2}},
    };
    for (const auto& c : cases) {
        fired.clear();
        for (const QString& press : c.presses)
            ASSERT_EQ(x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), press}), 0);
        client.pump(keys, c.expected.isEmpty() ? 500 : 1500);
        QList<quint32> ids;
        for (const auto& args : std::as_const(fired))
            ids << args.at(0).toUInt();
        EXPECT_EQ(ids, c.expected) << c.presses.join(' ').toStdString();
    }

    keys.unregisterHotKey(2);
    fired.clear();
    x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+a")});
    EXPECT_EQ(client.pump(keys, 500), 0);
}

TEST(X11GlobalHotKeys, CombinationHeldByAnotherClientIsRefusedWithAccessError)
{
    XServer x;
    ASSERT_TRUE(x.isRunning());
    Client other(x);
    Client ours(x);
    ASSERT_TRUE(other.display && ours.display);
    X11GlobalHotKeys theirs(other.connection, other.display);
    ASSERT_EQ(theirs.registerHotKey(1, ansiA, GlobalHotKeys::Alt), 0);
    xcb_flush(other.connection);

    X11GlobalHotKeys keys(ours.connection, ours.display);
    EXPECT_EQ(keys.registerHotKey(7, ansiA, GlobalHotKeys::Alt), 10);  // BadAccess
    EXPECT_EQ(keys.registerHotKey(8, ansiZ, GlobalHotKeys::Alt), 0);
    QSignalSpy fired(&keys, &GlobalHotKeys::activated);
    x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+z")});
    ours.pump(keys);
    ASSERT_EQ(fired.size(), 1);
    EXPECT_EQ(fired.first().at(0).toUInt(), 8u);
}

TEST(X11GlobalHotKeys, KeysFollowTheirUsPositionUnderAnotherLayout)
{
    XServer x;
    ASSERT_TRUE(x.isRunning());
    ASSERT_EQ(x.run(QStringLiteral("setxkbmap"), {QStringLiteral("us")}), 0);
    Client client(x);
    X11GlobalHotKeys keys(client.connection, client.display);
    const unsigned zKey = keys.keycodeFor(ansiZ);
    EXPECT_EQ(zKey, XKeysymToKeycode(client.display, XK_z));
    EXPECT_EQ(keys.keycodeFor(ansiA), XKeysymToKeycode(client.display, XK_a));
    EXPECT_EQ(keys.keycodeFor(1000), 0u);

    // On a German layout the key where US has Z carries Y: the hot key stays on that key.
    ASSERT_EQ(x.run(QStringLiteral("setxkbmap"), {QStringLiteral("de")}), 0);
    Client german(x);
    X11GlobalHotKeys germanKeys(german.connection, german.display);
    EXPECT_EQ(germanKeys.keycodeFor(ansiZ), zKey);
    EXPECT_EQ(XKeysymToKeycode(german.display, XK_y), zKey);
}
