#include "../services/AccountFakes.h"
#include "FakeHttpServer.h"
#include "XServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace AccountFakes;

namespace {

struct App {
    QProcess process;
    QByteArray log;

    void start(const QProcessEnvironment& env, const QStringList& args = {})
    {
        process.setProcessEnvironment(env);
        QObject::connect(&process, &QProcess::readyReadStandardError, [this] { log += process.readAllStandardError(); });
        process.start(QStringLiteral(ORBIQUELL_BINARY), args);
    }
    bool waitFor(const QByteArray& text, int timeoutMs = 15000)
    {
        return QTest::qWaitFor([&] { return log.contains(text); }, timeoutMs);
    }
    ~App()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(5000);
        }
    }
};

// A second start that only hands its URL over and ends.
void openLink(const QProcessEnvironment& env, const QString& url)
{
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(ORBIQUELL_BINARY), {url});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 0);
}

}  // namespace

// The login view's button opens the sign-in page in the browser; the link the page sends back,
// opened as a second start, signs the user in and the popover leaves the login view. The same
// link without a sign-in started from the app is ignored.
TEST(SignInEndToEnd, LinkFromTheSignInPageSignsInOnlyAfterTheAppOpenedThePage)
{
    XServer x;
    ASSERT_TRUE(x.isRunning());
    FakeHttpServer backend;
    FakeHttpServer webAPI;
    backend.route("POST", "/v1/accounts:signInWithCustomToken", signInReply("u1", "ada@example.com"));
    backend.route("GET", documentPath("users", "u1"), documentReply(QJsonDocument::fromJson(
        R"({"email": {"stringValue": "ada@example.com"}, "plan": {"stringValue": "pro"}})").object()));
    webAPI.setFallback(FakeResponse::json("{}"));

    // The browser: a script that writes down the address it was asked to open.
    QTemporaryDir dir;
    const QString opened = dir.filePath(QStringLiteral("opened.txt"));
    const QString browser = dir.filePath(QStringLiteral("browser"));
    {
        QFile f(browser);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.toUtf8() + "'\n");
    }
    QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment env = x.environment();
    env.insert(QStringLiteral("ORBIQUELL_DEBUG_LOG"), QStringLiteral("1"));
    env.insert(QStringLiteral("ORBIQUELL_WEB_API_BASE"), webAPI.baseUrl());
    env.insert(QStringLiteral("ORBIQUELL_APPCAST_URL"), webAPI.baseUrl() + QStringLiteral("/appcast.xml"));
    for (const char* name : {"ORBIQUELL_AUTH_BASE", "ORBIQUELL_TOKEN_BASE", "ORBIQUELL_DOCUMENTS_BASE", "ORBIQUELL_OLLAMA_BASE"})
        env.insert(QString::fromLatin1(name), backend.baseUrl());
    env.insert(QStringLiteral("ORBIQUELL_BACKEND_PROJECT_ID"), QStringLiteral("test-project"));
    env.insert(QStringLiteral("ORBIQUELL_KEYRING"), QStringLiteral("memory"));
    env.insert(QStringLiteral("BROWSER"), browser);
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    App app;
    app.start(env);
    ASSERT_TRUE(app.waitFor("StatusBarManager: popover shown")) << app.log.toStdString();
    ASSERT_TRUE(app.log.contains("RootView: showing login"));

    const QString link = QStringLiteral("orbiquell://auth?token=custom-1");
    openLink(env, link);
    ASSERT_TRUE(app.waitFor("AppViewModel: ignored a sign-in link")) << app.log.toStdString();
    EXPECT_TRUE(backend.requests("/v1/accounts:signInWithCustomToken").isEmpty());

    // Press "Sign in" on the login view: centred in the 550x450 popover, below the logo (clicks
    // walk down the middle until the page opens, so a pixel of layout does not matter).
    QByteArray out;
    QString window;
    QTRY_VERIFY_WITH_TIMEOUT(
        (x.run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                           QStringLiteral("^Orbiquell$")}, &out),
         !(window = QString::fromLatin1(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0)).isEmpty()),
        5000);
    for (int y = 180; y <= 260 && !QFile::exists(opened); y += 10) {
        x.run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                                          QStringLiteral("275"), QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
        QTest::qWait(700);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(opened); }, 10000)) << app.log.toStdString();
    QFile page(opened);
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(page.readAll()),
              webAPI.baseUrl() + QStringLiteral("/api/app-auth?action=sign-in&redirect_url=orbiquell://auth"));

    openLink(env, link);
    ASSERT_TRUE(app.waitFor("RootView: showing history")) << app.log.toStdString();
    ASSERT_TRUE(app.waitFor("FirebaseManager: profile published")) << app.log.toStdString();
    const QList<RecordedRequest> signIns = backend.requests("/v1/accounts:signInWithCustomToken");
    ASSERT_EQ(signIns.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(signIns.first().body).object().value("token").toString(), QStringLiteral("custom-1"));
    EXPECT_FALSE(backend.requests(documentPath("users", "u1")).isEmpty());

    // The page's link is taken once.
    const qsizetype ignoredBefore = app.log.count("AppViewModel: ignored a sign-in link");
    openLink(env, link);
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.log.count("AppViewModel: ignored a sign-in link") > ignoredBefore; }, 10000));
    EXPECT_EQ(backend.requests("/v1/accounts:signInWithCustomToken").size(), 1);
}
