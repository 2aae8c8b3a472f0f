#include "TestEnvironment.h"
#include "platform/WakeNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A private message bus with its own daemon, standing in for the system bus.
class PrivateBus {
public:
    PrivateBus()
    {
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                       QStringLiteral("--address=unix:path=") + TestEnvironment::runtimeDir() + QStringLiteral("/test-bus")});
        if (daemon_.waitForStarted(10000) && daemon_.waitForReadyRead(20000))
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("login-manager"));
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000))
            daemon_.kill();
    }
    const QString& address() const { return address_; }

    // Sends logind's PrepareForSleep from a connection that owns logind's name.
    bool prepareForSleep(bool start)
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address_, QStringLiteral("login-manager"));
        if (!bus.isConnected())
            return false;
        bus.registerService(QStringLiteral("org.freedesktop.login1"));
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << start;
        return bus.send(signal);
    }

private:
    QProcess daemon_;
    QString address_;
};

}  // namespace

TEST(WakeNotifier, AnnouncesTheWakeOfLogindsSleepSignalOnly)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    WakeNotifier notifier(bus.address(), nullptr);
    ASSERT_TRUE(notifier.isListening());
    QSignalSpy woke(&notifier, &WakeNotifier::didWake);

    ASSERT_TRUE(bus.prepareForSleep(true));  // going to sleep: nothing yet
    ASSERT_TRUE(bus.prepareForSleep(false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return woke.count() > 0; }, 20000));
    QTest::qWait(200);
    EXPECT_EQ(woke.count(), 1);
}
