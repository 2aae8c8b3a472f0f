#include "RealAppSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

using namespace AccountFakes;

using namespace RealApp;

// The login view's button opens the sign-in page in the browser; the link the page sends back,
// opened as a second start, signs the user in and the popover leaves the login view. The same
// link without a sign-in started from the app is ignored.
TEST(SignInEndToEnd, LinkFromTheSignInPageSignsInOnlyAfterTheAppOpenedThePage)
{
    XServer x;
    ASSERT_TRUE(x.isRunning());
    Peers peers(x);
    FakeHttpServer& backend = peers.backend;
    FakeHttpServer& webAPI = peers.webAPI;
    const QProcessEnvironment& env = peers.env;
    const QString& opened = peers.opened;

    App app;
    app.start(env);
    ASSERT_TRUE(app.waitFor("StatusBarManager: popover shown")) << app.log.toStdString();
    ASSERT_TRUE(app.log.contains("RootView: showing login"));

    const QString link = QStringLiteral("orbiquell://auth?token=custom-1");
    startAgain(env, {link});
    ASSERT_TRUE(app.waitFor("AppViewModel: ignored a sign-in link")) << app.log.toStdString();
    EXPECT_TRUE(backend.requests("/v1/accounts:signInWithCustomToken").isEmpty());

    ASSERT_TRUE(pressSignIn(x, peers)) << app.log.toStdString();
    QFile page(opened);
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(page.readAll()),
              webAPI.baseUrl() + QStringLiteral("/api/app-auth?action=sign-in&redirect_url=orbiquell://auth"));

    startAgain(env, {link});
    ASSERT_TRUE(app.waitFor("RootView: showing history")) << app.log.toStdString();
    ASSERT_TRUE(app.waitFor("FirebaseManager: profile published")) << app.log.toStdString();
    const QList<RecordedRequest> signIns = backend.requests("/v1/accounts:signInWithCustomToken");
    ASSERT_EQ(signIns.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(signIns.first().body).object().value("token").toString(), QStringLiteral("custom-1"));
    EXPECT_FALSE(backend.requests(documentPath("users", "u1")).isEmpty());

    // The page's link is taken once.
    const qsizetype ignoredBefore = app.log.count("AppViewModel: ignored a sign-in link");
    startAgain(env, {link});
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.log.count("AppViewModel: ignored a sign-in link") > ignoredBefore; }, 10000));
    EXPECT_EQ(backend.requests("/v1/accounts:signInWithCustomToken").size(), 1);
}
