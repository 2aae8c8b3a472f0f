#include "platform/Keyring.h"

#include <QTest>

#include <gtest/gtest.h>

// Without a reachable Secret Service the secret is kept for this process only and never lost
// in between; removing it forgets it.
TEST(Keyring, FallsBackToMemoryWhenNoDesktopKeyringAnswers)
{
    // A bus address that leads nowhere: this test must never reach the user's real keyring.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orbiquell-test-bus");
    Keyring& keyring = Keyring::shared();

    std::optional<bool> durable;
    keyring.write(QStringLiteral("session"), QStringLiteral("secret-1"), [&](bool d) { durable = d; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return durable.has_value(); }, 20000));
    EXPECT_FALSE(*durable);

    bool answered = false;
    std::optional<QString> secret;
    keyring.read(QStringLiteral("session"), [&](std::optional<QString> s) { answered = true; secret = s; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 20000));
    EXPECT_EQ(secret, QStringLiteral("secret-1"));

    keyring.remove(QStringLiteral("session"));
    answered = false;
    keyring.read(QStringLiteral("session"), [&](std::optional<QString> s) { answered = true; secret = s; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 20000));
    EXPECT_FALSE(secret);
}
