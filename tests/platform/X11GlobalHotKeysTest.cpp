#include "platform/X11GlobalHotKeys.h"

#include "XServer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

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

// A hot key held past the keyboard's repeat delay fires once: its repeated presses reach no
// window, also after its modifier was let go first. Once released, the next press of the
// combination fires again.
TEST(X11GlobalHotKeys, AHeldHotKeyFiresOnceAndItsRepeatsAreSwallowed)
{
    XServer x;
    ASSERT_TRUE(x.isRunning());
    // A short repeat delay and a fast rate, so repeats come soon.
    ASSERT_EQ(x.run(QStringLiteral("xset"), {QStringLiteral("r"), QStringLiteral("rate"), QStringLiteral("100"), QStringLiteral("40")}), 0);
    Client client(x);
    ASSERT_TRUE(client.display);
    X11GlobalHotKeys keys(client.connection, client.display);
    QSignalSpy fired(&keys, &GlobalHotKeys::activated);
    ASSERT_EQ(keys.registerHotKey(2, ansiA, GlobalHotKeys::Alt), 0);
    const unsigned keyA = keys.grabbedKeycode(2);
    ASSERT_NE(keyA, 0u);

    // Feeds events to the hot keys one at a time until `done`; how many presses of the key were
    // taken (fired or swallowed) and how many were left for windows.
    struct Presses {
        int taken = 0;
        int passed = 0;
        bool released = false;
    };
    auto feed = [&](const std::function<bool(const Presses&)>& done) {
        Presses p;
        QElapsedTimer timer;
        timer.start();
        xcb_flush(client.connection);
        while (!done(p) && timer.elapsed() < 20000) {
            xcb_generic_event_t* event = xcb_poll_for_event(client.connection);
            if (!event) {
                QThread::msleep(5);
                continue;
            }
            const unsigned type = event->response_type & 0x7f;
            const bool ofKey = (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE)
                && reinterpret_cast<xcb_key_press_event_t*>(event)->detail == keyA;
            const bool taken = keys.handleEvent(event);
            if (ofKey && type == XCB_KEY_PRESS)
                ++(taken ? p.taken : p.passed);
            p.released = p.released || (ofKey && type == XCB_KEY_RELEASE);
            free(event);
        }
        return p;
    };
    auto presses = [](int n) { return [n](const Presses& p) { return p.taken + p.passed >= n; }; };
    auto xdo = [&](const char* verb, const char* keysArg) {
        ASSERT_EQ(x.run(QStringLiteral("xdotool"), {QString::fromLatin1(verb), QString::fromLatin1(keysArg)}), 0);
    };

    xdo("keydown", "alt+a");
    Presses held = feed(presses(6));  // the press and five repeats
    EXPECT_EQ(held.taken, 6);
    EXPECT_EQ(held.passed, 0) << "a repeat reached a window";
    EXPECT_EQ(fired.size(), 1);

    // Alt let go while the key still repeats: those repeats are the hot key's too.
    xdo("keyup", "alt");
    held = feed(presses(4));
    EXPECT_EQ(held.taken, 4);
    EXPECT_EQ(held.passed, 0) << "a repeat reached a window";
    xdo("keyup", "a");
    EXPECT_TRUE(feed([](const Presses& p) { return p.released; }).released);

    // Released: the combination fires again.
    xdo("key", "alt+a");
    EXPECT_EQ(feed(presses(1)).taken, 1);
    EXPECT_EQ(fired.size(), 2);
}
