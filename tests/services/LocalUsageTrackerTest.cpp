/*
 * Exercises batched usage counting against a fake HTTP server: a use raises a counter kept in the
 * preferences, and the fifth one sets it back to zero and posts a single report with the user's
 * token. Tests build a TrackerOnFake, which points the web API at its own server, then install a
 * fake sign-in, drive the counters and compare the stored values with the recorded requests. The
 * tracker and the preferences are shared instances, so a test that does not write a counter itself
 * relies on that counter starting at zero.
 */
#include "services/LocalUsageTracker.h"

#include "platform/Preferences.h"

#include "FakeAuthClient.h"
#include "FakeHttpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

#include <limits>

#include <gtest/gtest.h>

namespace {

const QString snipKey = QString::fromLatin1(LocalUsageTracker::localSnipCountKey);
const QString chatKey = QString::fromLatin1(LocalUsageTracker::localChatCountKey);

// Redirects the shared tracker to its own server for as long as the object lives. The redirection
// is an environment variable of the whole process, so two of these must not overlap: the first one
// destroyed would remove the address the other still needs.
struct TrackerOnFake {
    FakeHttpServer server;
    LocalUsageTracker& tracker = LocalUsageTracker::shared();
    TrackerOnFake()
    {
        qputenv("ORBIQUELL_WEB_API_BASE", server.baseUrl().toUtf8());
        server.route("POST", "/api/track-local-usage", FakeResponse::json("{\"success\":true}"));
        server.route("POST", "/api/track-app-metric", FakeResponse::json("{\"success\":true}"));
    }
    ~TrackerOnFake() { qunsetenv("ORBIQUELL_WEB_API_BASE"); }

    void snips(int n)
    {
        for (int i = 0; i < n; ++i)
            tracker.incrementCount(snipKey, QStringLiteral("localSnip"));
    }
    void chats(int n)
    {
        for (int i = 0; i < n; ++i)
            tracker.incrementCount(chatKey, QStringLiteral("localChat"));
    }
    // No (further) request arrives within a short while.
    bool quiet(int already = 0) { return !server.waitForRequests(already + 1, 400); }
};

QJsonObject jsonOf(const RecordedRequest& r) { return QJsonDocument::fromJson(r.body).object(); }

// The fallback of -1 tells a counter that was never written from one that was reset to 0.
qint64 counter(const QString& key) { return Preferences::shared().intValue(key, -1); }

}  // namespace

TEST(LocalUsageTracker, EveryFifthSnipSendsOneReport)
{
    TrackerOnFake fake;
    FakeAuthClient::install();
    fake.snips(4);
    EXPECT_EQ(counter(snipKey), 4);
    // Waits 400 ms for a first request, so a report sent too early has time to show up.
    EXPECT_TRUE(fake.quiet());

    fake.snips(1);
    // Read before waiting for the request: the reset has already happened when incrementCount
    // returns.
    EXPECT_EQ(counter(snipKey), 0);
    ASSERT_TRUE(fake.server.waitForRequests(1));
    const RecordedRequest r = fake.server.requests().first();
    EXPECT_EQ(r.method, QByteArray("POST"));
    EXPECT_EQ(r.path, QByteArray("/api/track-local-usage"));
    EXPECT_EQ(r.header("Authorization"), QByteArray("Bearer id-token-1"));
    EXPECT_EQ(r.header("Content-Type"), QByteArray("application/json"));
    // Compared byte for byte, so the body must be compact JSON with no other member.
    EXPECT_EQ(r.body, QByteArray(R"({"type":"localSnip"})"));

    // The next batch starts from zero again: four more uses leave the total at one request, and
    // the fifth makes it two.
    fake.snips(4);
    EXPECT_TRUE(fake.quiet(1));
    fake.snips(1);
    EXPECT_TRUE(fake.server.waitForRequests(2));
}

TEST(LocalUsageTracker, SnipAndChatCountersAreIndependent)
{
    TrackerOnFake fake;
    FakeAuthClient::install();
    // Four and four make eight uses, which would be past a batch of five if both kinds shared one
    // counter.
    fake.snips(4);
    fake.chats(4);
    EXPECT_TRUE(fake.quiet());
    fake.chats(1);
    ASSERT_TRUE(fake.server.waitForRequests(1));
    EXPECT_EQ(jsonOf(fake.server.requests().first()), (QJsonObject{{QStringLiteral("type"), QStringLiteral("localChat")}}));
    EXPECT_EQ(counter(snipKey), 4);
    EXPECT_EQ(counter(chatKey), 0);
    EXPECT_TRUE(fake.quiet(1));
}

TEST(LocalUsageTracker, CounterIsResetBeforeTheReportGoesOut)
{
    TrackerOnFake fake;
    FakeAuthClient::install();
    QMutex mutex;
    // Starts at -1 so that the final check for 0 can only pass if the handler really read the
    // counter.
    qint64 seenByServer = -1;
    fake.server.route("POST", "/api/track-local-usage", [&](const RecordedRequest&) {
        // The handler writes and the test reads seenByServer under the same mutex, so the value is
        // passed on correctly even when the server answers on another thread.
        QMutexLocker lock(&mutex);
        seenByServer = Preferences::shared().intValue(snipKey, -1);
        return FakeResponse::json("{}");
    });
    fake.snips(5);
    ASSERT_TRUE(fake.server.waitForRequests(1));
    QMutexLocker lock(&mutex);
    EXPECT_EQ(seenByServer, 0);
}

TEST(LocalUsageTracker, CounterWrittenFromOutsideIsResetAndReported)
{
    TrackerOnFake fake;
    FakeAuthClient::install();
    // 9 is already past a batch, so one use makes 10 and a report is due. This holds only if the
    // tracker tests for reaching the batch size, not for hitting it exactly, and 10 still gives
    // one report, not two.
    Preferences::shared().setValue(snipKey, 9);
    fake.snips(1);
    EXPECT_EQ(counter(snipKey), 0);
    ASSERT_TRUE(fake.server.waitForRequests(1));
    EXPECT_TRUE(fake.quiet(1));
}

// Counts no run of the app could have stored (up to the largest number the preferences hold)
// make the next use a due batch: reset and reported once, never overflowing.
TEST(LocalUsageTracker, OutOfRangeCounterIsADueBatch)
{
    // Adding one to the maximum does not fit in a qint64, and signed overflow is undefined, so the
    // stored value has to be checked before it is raised; max - 1 is the last value where the
    // addition still fits. batchSize and -1 lie just outside the range 0 to 4 that normal counting
    // leaves behind.
    const qint64 counts[] = {std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max() - 1,
                             LocalUsageTracker::batchSize, -1, std::numeric_limits<qint64>::min()};
    for (const qint64 stored : counts) {
        SCOPED_TRACE(stored);
        // A new server for each value, so its request count starts from zero again.
        TrackerOnFake fake;
        FakeAuthClient::install();
        Preferences::shared().setValue(snipKey, stored);
        fake.snips(1);
        EXPECT_EQ(counter(snipKey), 0);
        ASSERT_TRUE(fake.server.waitForRequests(1));
        EXPECT_TRUE(fake.quiet(1));
    }
}

TEST(LocalUsageTracker, FifthCountWithoutTokenResetsAndSendsNothing)
{
    struct Case {
        const char* name;
        std::optional<AuthUser> user;
        std::optional<QString> token;
        std::optional<AuthError> error;
    };
    // The signed-out case still offers a token, so the missing user alone must stop the report.
    const QList<Case> cases = {
        {"signed out", std::nullopt, QStringLiteral("t"), std::nullopt},
        {"no token", AuthUser{QStringLiteral("u"), {}}, std::nullopt, std::nullopt},
        {"token error", AuthUser{QStringLiteral("u"), {}}, std::nullopt, AuthError{QStringLiteral("Auth"), 1, QStringLiteral("offline")}},
    };
    // One server serves all cases and quiet() expects a total of zero requests, so a report from
    // an earlier case would also fail the later ones.
    TrackerOnFake fake;
    for (const Case& c : cases) {
        auto auth = FakeAuthClient::install(c.user, c.token);
        auth->tokenError = c.error;
        fake.snips(5);
        // The batch is given up, not saved for a later sign-in: the counter returns to 0 although
        // nothing was sent.
        EXPECT_EQ(counter(snipKey), 0) << c.name;
        // Metrics have no counter but need a token just the same, so this call must not reach the
        // server either.
        fake.tracker.sendMetric(QStringLiteral("doc_to_text"), 1);
        EXPECT_TRUE(fake.quiet()) << c.name;
    }
}

TEST(LocalUsageTracker, FailedReportIsNeitherRetriedNorRecounted)
{
    struct Case {
        const char* name;
        FakeResponse response;
    };
    FakeResponse cut = FakeResponse::json("{\"a long\":\"body that is cut\"}");
    cut.cutAfterBytes = 4;
    // The last body is given with its length because it contains a zero byte, which would
    // otherwise end the string early.
    const QList<Case> cases = {
        {"server error", FakeResponse::text("boom", 500)},
        {"refused", FakeResponse::text("", 401)},
        {"cut connection", cut},
        {"body not UTF-8", FakeResponse::json(QByteArray("\xff\xfe\x00", 3))},
    };
    for (const Case& c : cases) {
        TrackerOnFake fake;
        FakeAuthClient::install();
        fake.server.route("POST", "/api/track-local-usage", c.response);
        fake.snips(5);
        ASSERT_TRUE(fake.server.waitForRequests(1)) << c.name;
        // A retry would show up here as a second request; a batch put back into the counter would
        // fail the next check.
        EXPECT_TRUE(fake.quiet(1)) << c.name;
        EXPECT_EQ(counter(snipKey), 0) << c.name;
    }

    // No server at all: the attempt is dropped quietly too.
    qputenv("ORBIQUELL_WEB_API_BASE", "http://127.0.0.1:1");
    FakeAuthClient::install();
    // With 4 stored, the single use below completes the batch.
    Preferences::shared().setValue(snipKey, 4);
    LocalUsageTracker::shared().incrementCount(snipKey, QStringLiteral("localSnip"));
    // With no server there is no request to wait for, so the event loop runs for half a second to
    // let the attempt fail while the test is still there to notice.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(counter(snipKey), 0);
    qunsetenv("ORBIQUELL_WEB_API_BASE");
}

TEST(LocalUsageTracker, StalledServerIsLeftBehind)
{
    TrackerOnFake fake;
    FakeAuthClient::install();
    FakeResponse stall;
    stall.stall = true;
    fake.server.route("POST", "/api/track-app-metric", stall);
    fake.tracker.sendMetric(QStringLiteral("doc_to_text"), 1);
    ASSERT_TRUE(fake.server.waitForRequests(1));
    // The caller is never held up; the app goes on counting while the request hangs.
    fake.snips(5);
    // The total covers both paths: the hanging metric is the first request and the usage report
    // the second.
    ASSERT_TRUE(fake.server.waitForRequests(2));
    // Ends the hanging request and lets the client handle that before the fixture takes its server
    // away.
    fake.server.closeConnections();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
}

TEST(LocalUsageTracker, MetricCarriesNameAndNumericAmount)
{
    TrackerOnFake fake;
    FakeAuthClient::install();
    const QList<QPair<QString, int>> metrics = {{QStringLiteral("local_ocr_downloads"), 1}, {QStringLiteral("doc_to_text"), 3}};
    for (const auto& [name, amount] : metrics)
        fake.tracker.sendMetric(name, amount);
    // The loop below pairs requests[i] with metrics[i], so it also relies on the requests arriving
    // in the order they were sent.
    ASSERT_TRUE(fake.server.waitForRequests(2));
    const auto requests = fake.server.requests();
    for (int i = 0; i < 2; ++i) {
        const RecordedRequest& r = requests[i];
        EXPECT_EQ(r.path, QByteArray("/api/track-app-metric"));
        EXPECT_EQ(r.header("Authorization"), QByteArray("Bearer id-token-1"));
        EXPECT_EQ(r.header("Content-Type"), QByteArray("application/json"));
        const QJsonObject body = jsonOf(r);
        EXPECT_EQ(body.size(), 2);
        EXPECT_EQ(body.value(QStringLiteral("metric")).toString(), metrics[i].first);
        ASSERT_TRUE(body.value(QStringLiteral("amount")).isDouble());
        EXPECT_EQ(body.value(QStringLiteral("amount")).toInt(), metrics[i].second);
    }
    // Checked in the raw bytes because 1 and 1.0 look the same once the JSON is parsed.
    EXPECT_TRUE(requests[0].body.contains("\"amount\":1"));
}
