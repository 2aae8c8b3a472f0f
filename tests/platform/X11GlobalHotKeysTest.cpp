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

// What fired for one xdotool press (xdotool presses the key that types the letter now).
QList<quint32> firedBy(XServer& x, Client& client, X11GlobalHotKeys& keys, const QString& press)
{
    QSignalSpy fired(&keys, &GlobalHotKeys::activated);
    if (x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), press}) != 0)
        return {0xFFFFFFFF};
    client.pump(keys, 1500);
    QList<quint32> ids;
    for (const auto& args : std::as_const(fired))
        ids << args.at(0).toUInt();
    return ids;
}

// The key pressed for a letter is the key that fires it, on layouts that move letters about:
// AZERTY swaps A/Q and Z/W and moves M, QWERTZ swaps Y/Z.
TEST(X11GlobalHotKeys, LettersFireOnTheKeyThatTypesThemInEachLayout)
{
    XServer x;
    ASSERT_TRUE(x.isRunning());
    const struct {
        quint16 ansi;
        const char* letter;
        unsigned keysym;
    } letters[] = {
        {0, "a", XK_a}, {12, "q", XK_q}, {6, "z", XK_z}, {13, "w", XK_w}, {46, "m", XK_m}, {16, "y", XK_y},
    };
    for (const char* layout : {"fr", "de", "us"}) {
        ASSERT_EQ(x.run(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QString::fromLatin1(layout)}), 0);
        Client client(x);
        ASSERT_TRUE(client.display);
        X11GlobalHotKeys keys(client.connection, client.display);
        for (quint32 i = 0; i < std::size(letters); ++i) {
            EXPECT_EQ(keys.keycodeFor(letters[i].ansi), XKeysymToKeycode(client.display, letters[i].keysym))
                << layout << " " << letters[i].letter;
            ASSERT_EQ(keys.registerHotKey(i + 1, letters[i].ansi, GlobalHotKeys::Control | GlobalHotKeys::Alt), 0);
        }
        for (quint32 i = 0; i < std::size(letters); ++i) {
            EXPECT_EQ(firedBy(x, client, keys, QStringLiteral("ctrl+alt+") + QLatin1String(letters[i].letter)),
                      QList<quint32>{i + 1})
                << layout << " ctrl+alt+" << letters[i].letter;
        }
    }
    Client client(x);
    X11GlobalHotKeys keys(client.connection, client.display);
    EXPECT_EQ(keys.keycodeFor(1000), 0u);
}

// A new keymap (setxkbmap, as desktops switch layouts) or another group moves a grabbed letter
// to the key that types it now.
TEST(X11GlobalHotKeys, GrabsMoveWhenTheLayoutChanges)
{
    XServer x;
    ASSERT_TRUE(x.isRunning());
    ASSERT_EQ(x.run(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QStringLiteral("us")}), 0);
    Client client(x);
    ASSERT_TRUE(client.display);
    const unsigned usA = XKeysymToKeycode(client.display, XK_a), usQ = XKeysymToKeycode(client.display, XK_q);
    ASSERT_NE(usA, usQ);
    X11GlobalHotKeys keys(client.connection, client.display);
    ASSERT_EQ(keys.registerHotKey(1, ansiA, GlobalHotKeys::Alt), 0);
    ASSERT_EQ(keys.grabbedKeycode(1), usA);
    EXPECT_EQ(firedBy(x, client, keys, QStringLiteral("alt+a")), QList<quint32>{1});

    // AZERTY types "a" on the US Q key.
    ASSERT_EQ(x.run(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QStringLiteral("fr")}), 0);
    ASSERT_TRUE(client.pumpUntil(keys, [&] { return keys.grabbedKeycode(1) == usQ; }));
    EXPECT_EQ(firedBy(x, client, keys, QStringLiteral("alt+a")), QList<quint32>{1});
    EXPECT_EQ(firedBy(x, client, keys, QStringLiteral("alt+q")), QList<quint32>{});

    // Two groups, French first: locking the second (US) group moves the letter back.
    ASSERT_EQ(x.run(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QStringLiteral("fr,us")}), 0);
    ASSERT_TRUE(client.pumpUntil(keys, [&] { return keys.grabbedKeycode(1) == usQ; }));
    ASSERT_TRUE(XkbLockGroup(client.display, XkbUseCoreKbd, 1));
    XFlush(client.display);
    ASSERT_TRUE(client.pumpUntil(keys, [&] { return keys.grabbedKeycode(1) == usA; }));
    ASSERT_TRUE(XkbLockGroup(client.display, XkbUseCoreKbd, 0));
    XFlush(client.display);
    ASSERT_TRUE(client.pumpUntil(keys, [&] { return keys.grabbedKeycode(1) == usQ; }));

    // A Cyrillic layout types no Latin letter: the key keeps its US position.
    ASSERT_EQ(x.run(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QStringLiteral("ru")}), 0);
    ASSERT_TRUE(client.pumpUntil(keys, [&] { return keys.grabbedKeycode(1) == usA; }));

    keys.unregisterHotKey(1);
    EXPECT_EQ(keys.grabbedKeycode(1), 0u);
}
