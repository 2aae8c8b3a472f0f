#pragma once

#include "../services/AccountFakes.h"
#include "FakeHttpServer.h"
#include "StandInBrowser.h"
#include "XServer.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

// The real program as a child process on a private X server, with its peers faked on the
// loopback interface and a browser that only writes down the address it was asked to open.
namespace RealApp {

struct App {
    QProcess process;
    QByteArray log;

    void start(const QProcessEnvironment& env, const QStringList& args = {})
    {
        process.setProcessEnvironment(env);
        QObject::connect(&process, &QProcess::readyReadStandardError, [this] { log += process.readAllStandardError(); });
        process.start(QStringLiteral(ORBIQUELL_BINARY), args);
    }
    bool waitFor(const QByteArray& text, int timeoutMs = 20000)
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

// A second start that only hands its arguments over and ends.
inline void startAgain(const QProcessEnvironment& env, const QStringList& args)
{
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(ORBIQUELL_BINARY), args);
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 0);
}

// The hosted backend, the web API and the browser, and the program's environment that uses them.
struct Peers {
    FakeHttpServer backend;
    FakeHttpServer webAPI;
    QTemporaryDir dir;
    QString opened = dir.filePath(QStringLiteral("opened.txt"));
    QProcessEnvironment env;

    explicit Peers(const XServer& x) : env(x.environment())
    {
        using namespace AccountFakes;
        backend.route("POST", "/v1/accounts:signInWithCustomToken", signInReply("u1", "ada@example.com"));
        backend.route("GET", documentPath("users", "u1"), documentReply(QJsonDocument::fromJson(
            R"({"email": {"stringValue": "ada@example.com"}, "plan": {"stringValue": "pro"}})").object()));
        webAPI.setFallback(FakeResponse::json("{}"));

        env.insert(QStringLiteral("ORBIQUELL_DEBUG_LOG"), QStringLiteral("1"));
        env.insert(QStringLiteral("ORBIQUELL_WEB_API_BASE"), webAPI.baseUrl());
        env.insert(QStringLiteral("ORBIQUELL_APPCAST_URL"), webAPI.baseUrl() + QStringLiteral("/appcast.xml"));
        for (const char* name : {"ORBIQUELL_AUTH_BASE", "ORBIQUELL_TOKEN_BASE", "ORBIQUELL_DOCUMENTS_BASE", "ORBIQUELL_OLLAMA_BASE"})
            env.insert(QString::fromLatin1(name), backend.baseUrl());
        env.insert(QStringLiteral("ORBIQUELL_BACKEND_PROJECT_ID"), QStringLiteral("test-project"));
        env.insert(QStringLiteral("ORBIQUELL_KEYRING"), QStringLiteral("memory"));
        installStandInBrowser(env, dir.path(), opened);
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    }
};

// Presses "Sign in" on the login view: centred in the 550x450 popover, below the logo (clicks
// walk down the middle until the page opens, so a pixel of layout does not matter). True once
// the browser was asked to open the sign-in page.
inline bool pressSignIn(const XServer& x, const Peers& peers)
{
    QByteArray out;
    QString window;
    if (!QTest::qWaitFor(
            [&] {
                x.run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                  QStringLiteral("--name"), QStringLiteral("^Orbiquell$")}, &out);
                window = QString::fromLatin1(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0);
                return !window.isEmpty();
            },
            5000))
        return false;
    for (int y = 180; y <= 260 && !QFile::exists(peers.opened); y += 10) {
        x.run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                                          QStringLiteral("275"), QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
        QTest::qWait(700);
    }
    return QTest::qWaitFor([&] { return QFile::exists(peers.opened); }, 10000);
}

// Signs the running program in the way a user does: the login view's button, then the link the
// sign-in page sends back, opened as a second start.
inline bool signIn(const XServer& x, const Peers& peers, App& app)
{
    if (!app.waitFor("RootView: showing login") || !pressSignIn(x, peers))
        return false;
    startAgain(peers.env, {QStringLiteral("orbiquell://auth?token=custom-1")});
    return app.waitFor("FirebaseManager: profile published");
}

}  // namespace RealApp
