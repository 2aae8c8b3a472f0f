#include "TestEnvironment.h"
#include "XServer.h"

#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

// The real binary starts on an X server, stays up and ends cleanly on SIGTERM.
TEST(Startup, BinaryRunsAndExitsCleanlyOnSigterm)
{
    XServer x;
    ASSERT_TRUE(x.isRunning());
    QProcess app;
    QProcessEnvironment env = x.environment();
    // The start-up update check goes to a closed loopback port, never outside.
    env.insert(QStringLiteral("ORBIQUELL_APPCAST_URL"), QStringLiteral("http://127.0.0.1:9/appcast.xml"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(ORBIQUELL_BINARY), {});
    ASSERT_TRUE(app.waitForStarted(5000));
    EXPECT_FALSE(app.waitForFinished(2000)) << "exited early with code " << app.exitCode();
    ASSERT_EQ(app.state(), QProcess::Running);
    app.terminate();  // SIGTERM
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}
