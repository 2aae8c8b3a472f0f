/*
 * Runs the shortcut manager against a fake desktop portal on a private session bus, so no real
 * desktop is involved. Registration travels from the shortcuts file through the manager to the
 * portal, which first grants a session and then takes the keys; activations come back as D-Bus
 * signals and end in the manager's callbacks. All of this is asynchronous, so the tests wait on
 * signals or on recorded actions before they check anything. A table test covers the step in
 * between, the translation of key text into portal triggers.
 */
#include "app/ShortcutManager.h"
#include "app/Shortcuts.h"
#include "platform/portal/PortalGlobalHotKeys.h"

#include "FakePortal.h"
#include "PrivateSessionBus.h"
#include "TestEnvironment.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// Plain copies of what one bind call carried, so the checks need not touch the D-Bus argument
// again.
struct OfferedShortcut {
    QString id;
    QString description;
    QString trigger;
};

// The shortcuts of a BindShortcuts call, as the desktop reads them.
QList<OfferedShortcut> offeredShortcuts(const QDBusMessage& call)
{
    QList<OfferedShortcut> offered;
    // The list of shortcuts is the call's second argument, after the session path. It arrives
    // still marshalled, as an array of structures holding an id and a property map.
    const QDBusArgument argument = call.arguments().value(1).value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        OfferedShortcut shortcut;
        QVariantMap properties;
        argument.beginStructure();
        // Reading moves a cursor forward, so the fields must be taken in their wire order, id
        // before properties, and each begin call needs its matching end.
        argument >> shortcut.id >> properties;
        argument.endStructure();
        shortcut.description = properties.value(QStringLiteral("description")).toString();
        shortcut.trigger = properties.value(QStringLiteral("preferred_trigger")).toString();
        offered.append(shortcut);
    }
    argument.endArray();
    return offered;
}

// A desktop that offers global shortcuts: sessions are granted, offered keys are bound as
// they come, and the test presses them.
struct ShortcutDesktop {
    // Must stay declared before the portal, whose initializer already connects to this bus.
    PrivateSessionBus bus;
    FakePortal portal{bus.connect(QStringLiteral("desktop"))};
    // Holds the path of the latest session granted. A further CreateSession call overwrites it, so
    // a test that needs the earlier path must copy it first.
    QString session;

    ShortcutDesktop()
    {
        portal.offer(shortcutsInterface, 1);
        // The handler keeps a pointer to this object and fills in the session on each call, so the
        // struct must not be copied or moved once it is built.
        portal.answerWithRequest(shortcutsInterface, QStringLiteral("CreateSession"), 0, [this](const QDBusMessage& call) {
            // The caller's unique bus name becomes one path element: ":1.42" loses its colon and
            // turns into "1_42". The token the client chose follows it, which makes the path
            // differ between sessions when the tokens do.
            QString sender = call.service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
            const QString token = qdbus_cast<QVariantMap>(call.arguments().last()).value(QStringLiteral("session_handle_token")).toString();
            session = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2").arg(sender, token);
            return QVariantMap{{QStringLiteral("session_handle"), session}};
        });
        portal.answerWithRequest(shortcutsInterface, QStringLiteral("BindShortcuts"), 0, [](const QDBusMessage&) {
            return QVariantMap();
        });
    }
    // The session parameter hides the member of the same name, so a caller can also press keys for
    // a foreign or closed session. The result tells only about sending the signal; whether an
    // action ran has to be awaited separately.
    bool press(const QString& session, const QString& shortcut)
    {
        return portal.emitSignal(QStringLiteral("/org/freedesktop/portal/desktop"), shortcutsInterface, QStringLiteral("Activated"),
                                 {QVariant::fromValue(QDBusObjectPath(session)), shortcut, qulonglong(1), QVariantMap()});
    }
};

}  // namespace

TEST(ShortcutText, XdgTriggersNameTheKeysAsDesktopShortcutServicesTakeThem)
{
    // Modifiers come out in a fixed order whatever the order typed: "⌘⌥1A" gives ALT before LOGO,
    // skips the digit and lowers the letter. Text without a plain Latin letter to bind, such as
    // "⌥", "⌥1" or "⌥é", gives an empty trigger, and so does "N/A".
    const struct {
        const char* text;
        const char* trigger;
    } cases[] = {
        {"⌥S", "ALT+s"},          {"⌃⇧K", "CTRL+SHIFT+k"}, {"⌘⌥1A", "ALT+LOGO+a"},
        {"⌥Q", "ALT+q"},          {"⌥", ""},               {"N/A", ""},           {"⌥é", ""}, {"⌥1", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShortcutText::xdgTrigger(QString::fromUtf8(c.text)), QString::fromUtf8(c.trigger)) << c.text;
}

// In a session with the GlobalShortcuts portal, the three shortcuts of shortcuts.json are offered
// by name with their keys as preferred triggers, in one session; the desktop's activation runs
// the action of that name, and an activation of another session runs nothing.
TEST(ShortcutPortal, OffersTheShortcutsAndRunsTheActivatedAction)
{
    ShortcutDesktop desktop;
    ASSERT_TRUE(desktop.portal.isServing());
    const QString file = TestEnvironment::dataHome() + QStringLiteral("/shortcuts.json");
    // The third key is "N/A", which has no trigger, so only two shortcuts are expected in the bind
    // call.
    ASSERT_TRUE((Shortcuts{QStringLiteral("⌥S"), QStringLiteral("⌃⇧L"), QStringLiteral("N/A")}.save(file)));

    // The raw pointer stays usable for the spy and the checks, but the manager owns the object
    // from its construction on.
    auto* hotKeys = new PortalGlobalHotKeys(desktop.bus.connect(QStringLiteral("app")));
    // Connected before registration starts, so the first bound signal cannot be missed.
    QSignalSpy bound(hotKeys, &PortalGlobalHotKeys::bound);
    ShortcutManager manager{std::unique_ptr<GlobalHotKeys>(hotKeys), file};
    QStringList ran;
    manager.orbiquellAction = [&ran] { ran << QStringLiteral("snip to chat"); };
    manager.latexAction = [&ran] { ran << QStringLiteral("snip"); };
    manager.newChatAction = [&ran] { ran << QStringLiteral("new chat"); };
    manager.isLoggedInCheck = [] { return true; };
    manager.registerHotKeys();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bound.count() == 1; }, 10000));
    EXPECT_EQ(manager.hotKeyService(), GlobalHotKeys::Service::desktopShortcuts);

    const QList<QDBusMessage> binds = desktop.portal.calls(shortcutsInterface, QStringLiteral("BindShortcuts"));
    ASSERT_EQ(binds.size(), 1);
    // Binding has to name the very session the desktop granted, not one the client made up.
    EXPECT_EQ(binds.first().arguments().value(0).value<QDBusObjectPath>().path(), desktop.session);
    const QList<OfferedShortcut> offered = offeredShortcuts(binds.first());
    ASSERT_EQ(offered.size(), 2);
    EXPECT_EQ(offered[0].id, QStringLiteral("orbiquell"));
    EXPECT_EQ(offered[0].description, QStringLiteral("Snip to chat"));
    EXPECT_EQ(offered[0].trigger, QStringLiteral("ALT+s"));
    EXPECT_EQ(offered[1].id, QStringLiteral("latex"));
    EXPECT_EQ(offered[1].trigger, QStringLiteral("CTRL+SHIFT+l"));

    // The foreign activation is sent first on purpose. Messages from one sender arrive in order,
    // so once the later presses have run their actions this one has been dealt with too, and a
    // wrongly run action would show as an extra "snip" in the list.
    ASSERT_TRUE(desktop.press(QStringLiteral("/org/freedesktop/portal/desktop/session/other/s"), QStringLiteral("latex")));
    ASSERT_TRUE(desktop.press(desktop.session, QStringLiteral("latex")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ran.isEmpty(); }, 10000));
    ASSERT_TRUE(desktop.press(desktop.session, QStringLiteral("orbiquell")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.size() == 2; }, 10000));
    EXPECT_EQ(ran, (QStringList{QStringLiteral("snip"), QStringLiteral("snip to chat")}));

    // Changed keys are bound again, in a new session, and the old one is closed.
    const QString oldSession = desktop.session;
    // The keys themselves are unchanged here; unregistering and registering again is enough to
    // require a new session.
    manager.unregisterHotKeys();
    manager.registerHotKeys();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bound.count() == 2; }, 10000));
    // The fake desktop replaced its session path while answering the second CreateSession, so this
    // compares the new grant with the saved one.
    EXPECT_NE(desktop.session, oldSession);
    EXPECT_EQ(desktop.portal.calls(QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close")).size(), 1);
    ran.clear();
    // The stale press names the other action and goes first, so if the closed session still
    // counted, "snip" would be in the list before "snip to chat".
    ASSERT_TRUE(desktop.press(oldSession, QStringLiteral("latex")));
    ASSERT_TRUE(desktop.press(desktop.session, QStringLiteral("orbiquell")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ran.isEmpty(); }, 10000));
    EXPECT_EQ(ran, QStringList{QStringLiteral("snip to chat")});
}

// Without the portal (a desktop that does not offer it), nothing is registered and the settings
// learn that the keys must be bound to the command-line actions instead.
TEST(ShortcutPortal, WithoutThePortalNoKeyIsRegistered)
{
    PrivateSessionBus bus;
    FakePortal portal(bus.connect(QStringLiteral("desktop")));  // a portal service without GlobalShortcuts
    ASSERT_TRUE(portal.isServing());
    auto* hotKeys = new PortalGlobalHotKeys(bus.connect(QStringLiteral("app")));
    QSignalSpy known(hotKeys, &GlobalHotKeys::serviceChanged);
    ShortcutManager manager{std::unique_ptr<GlobalHotKeys>(hotKeys), TestEnvironment::dataHome() + QStringLiteral("/none.json")};
    // The spy is attached after the object is built, so this relies on the portal lookup reporting
    // its result later, from the event loop. Registering only after the answer tests the known
    // absence of the service, not a lookup still under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return known.count() == 1; }, 10000));
    EXPECT_EQ(manager.hotKeyService(), GlobalHotKeys::Service::none);
    manager.registerHotKeys();
    EXPECT_FALSE(manager.latexHotKeyRef.has_value());
    // A missing call has no signal to wait for. The short wait keeps the event loop running, so a
    // session request sent by mistake would have time to reach the fake portal and be recorded.
    QTest::qWait(100);
    EXPECT_TRUE(portal.calls(QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), QStringLiteral("CreateSession")).isEmpty());
}
