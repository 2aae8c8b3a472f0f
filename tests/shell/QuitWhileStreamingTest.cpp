// The real program ends promptly when asked to while a long reply with math streams into the chat:
// SIGTERM (as the desktop's session end or `kill` sends it) ends it and its page process, with a
// clean exit, however long the reply has grown.
#include "ChatWebAPIReplies.h"
#include "HarnessProcess.h"
#include "ProcessMemory.h"
#include "RealAppSupport.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

using namespace RealApp;
using namespace ChatWebAPIReplies;

namespace {

QString step(int i)
{
    return QStringLiteral("### Step %1\n\nWe bound $a_{%1} = \\frac{%1}{n^2 + %1}$:\n\n$$\\sum_{k=1}^{n} \\frac{k}{n^2+k} "
                          "\\le \\frac{n(n+1)}{2n^2}$$\n\n```python\ndef bound_%1(n):\n    return n\n```\n\n")
        .arg(i);
}

// The page process the program started, or 0.
qint64 pageProcess(qint64 program)
{
    for (qint64 pid : ProcessTree::members(program))
        if (pid != program && ProcessTree::commandLine(pid).value(0).endsWith("orbiquell-pages"))
            return pid;
    return 0;
}

bool gone(qint64 pid) { return !QFile::exists(QStringLiteral("/proc/%1").arg(pid)); }

}  // namespace

TEST(QuitWhileStreaming, SigtermEndsTheProgramWhileALongReplyStreams)
{
    XServer x;
    ASSERT_TRUE(x.isRunning());
    Peers peers(x);
    peers.webAPI.route("GET", "/api/available-models", FakeResponse::json(catalogue()));
    // 60 KB at once, then a piece every 20 ms for longer than the test runs.
    FakeResponse reply;
    reply.headers = {{"Content-Type", "application/x-ndjson"}};
    QString start;
    for (int i = 0; start.size() < 60 * 1024; ++i)
        start += step(i);
    reply.chunks.append(piece(start));
    for (int i = 0; i < 6000; ++i)
        reply.chunks.append(piece(step(1000 + i).left(200)));
    reply.chunkDelayMs = 20;
    peers.webAPI.route("POST", "/api/chat", reply);

    App app;
    app.start(peers.env);
    ASSERT_TRUE(signIn(x, peers, app)) << app.log.toStdString();
    startAgain(peers.env, {QStringLiteral("--new-chat")});
    ASSERT_TRUE(app.waitFor("RootView: showing chat")) << app.log.toStdString();
    ASSERT_TRUE(XInput::waitForWindows(x, QStringLiteral("^Orbiquell$"), 1));
    ASSERT_TRUE(app.waitFor("ModelService: Loaded 1 models")) << app.log.toStdString();
    // A sign-in brings the history up a moment later, which may come after the new chat: the
    // chat is asked for again then.
    const auto lastView = [&] {
        const qsizetype at = app.log.lastIndexOf("RootView: showing ");
        return app.log.mid(at, app.log.indexOf('\n', at) - at);
    };
    if (lastView() != "RootView: showing chat") {
        startAgain(peers.env, {QStringLiteral("--new-chat")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return lastView() == "RootView: showing chat"; }, 15000)) << app.log.toStdString();
    }

    // A click into the editor along the screen's bottom edge, then the message typed and sent.
    QByteArray out;
    x.run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                      QStringLiteral("^Orbiquell$")},
          &out);
    const QString window = QString::fromLatin1(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0);
    const QRect popover = x.windowGeometry(window);
    ASSERT_FALSE(popover.isNull());
    x.run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(popover.center().x()),
                                      QString::number(popover.bottom() - 28), QStringLiteral("click"), QStringLiteral("1")});
    x.run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                                      QStringLiteral("Bound the sum")});
    x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !peers.webAPI.requests("/api/chat").isEmpty(); }, 20000)) << app.log.toStdString();
    // The reply, math from its first piece, is drawn by the page process (started for the chat).
    const qint64 program = app.process.processId();
    qint64 pages = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (pages = pageProcess(program)) != 0; }, 20000)) << app.log.toStdString();
    EXPECT_TRUE(peers.webAPI.requests("/api/chat").first().body.contains("Bound the sum"));
    ASSERT_TRUE(app.waitFor("ChatController: a reply streams in")) << app.log.toStdString();

    QElapsedTimer clock;
    clock.start();
    app.process.terminate();  // SIGTERM
    const bool ended = app.process.waitForFinished(10000);
    const qint64 endedMs = clock.elapsed();
    ASSERT_TRUE(ended) << "did not end on SIGTERM within 10 s\n" << app.log.toStdString();
    EXPECT_EQ(app.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process.exitCode(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone(pages); }, 10000)) << "the page process outlived the program";
    // The figure a user waits for; its goal (a second) is reported, not asserted on a loaded machine.
    RecordProperty("ended_after_ms", int(endedMs));
    std::fprintf(stderr, "ended %lld ms after SIGTERM\n", static_cast<long long>(endedMs));
}
