#include "PrivateSessionBus.h"
#include "TestEnvironment.h"
#include "platform/WakeNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Sends logind's PrepareForSleep from a connection that owns logind's name.
bool prepareForSleep(PrivateSessionBus& bus, bool start)
{
    QDBusConnection logind = bus.connect(QStringLiteral("login-manager"));
    if (!logind.isConnected())
        return false;
    logind.registerService(QStringLiteral("org.freedesktop.login1"));
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
    signal << start;
    return logind.send(signal);
}

}  // namespace

TEST(WakeNotifier, AnnouncesTheWakeOfLogindsSleepSignalOnly)
{
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    WakeNotifier notifier(bus.address(), nullptr);
    ASSERT_TRUE(notifier.isListening());
    QSignalSpy woke(&notifier, &WakeNotifier::didWake);

    ASSERT_TRUE(prepareForSleep(bus, true));  // going to sleep: nothing yet
    ASSERT_TRUE(prepareForSleep(bus, false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return woke.count() > 0; }, 20000));
    // A second wake comes after anything more the first could have given, on the same bus.
    ASSERT_TRUE(prepareForSleep(bus, false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return woke.count() > 1; }, 20000));
    EXPECT_EQ(woke.count(), 2) << "one announcement for each wake";
}
