/*
 * Runs the real sign-in client and the document database client against a local HTTP server whose
 * routes return prepared replies, then checks both what callers receive and what went over the
 * wire. The fixture starts each of its tests from a client that has already reported nobody signed
 * in, and collects later state reports in order. Two helpers turn the callback calls into blocking
 * ones by running the event loop until the answer arrives. Tests outside the fixture install their
 * own client as the process-wide one, because database reads take their ID token from it, and
 * uninstall it at the end.
 */
#include "AccountFakes.h"
#include "FakeHttpServer.h"

#include "platform/Keyring.h"
#include "services/DocumentDatabaseClient.h"
#include "services/RestAuthClient.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <cmath>

using namespace AccountFakes;

namespace {

// The done flag is separate because an ended sign-in can carry neither user nor error, as when the
// service's reply names nobody. Without it that result would look like a callback still pending.
struct SignInOutcome {
    bool done = false;
    std::optional<AuthUser> user;
    std::optional<AuthError> error;
};

// As with sign-in, an empty token and an empty error together are a real answer: it is what a
// signed-out client gives.
struct TokenOutcome {
    bool done = false;
    std::optional<QString> token;
    std::optional<AuthError> error;
};

// Blocks for up to 20 seconds while the event loop delivers the network reply. A timeout is
// recorded as a non-fatal failure and returns done as false, so callers that go on to read the
// user assert it first. The callback writes to a local by reference, so it has to run before this
// function returns.
SignInOutcome signIn(RestAuthClient& client, const QString& token)
{
    SignInOutcome out;
    client.signIn(token, [&](std::optional<AuthUser> u, std::optional<AuthError> e) {
        out = {true, u, e};
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return out.done; }, 20000));
    return out;
}

// Works like signIn, but for the ID token. The callback may answer from the held token or after a
// renewal request; the wait covers both.
TokenOutcome idToken(RestAuthClient& client)
{
    TokenOutcome out;
    client.idToken([&](std::optional<QString> t, std::optional<AuthError> e) { out = {true, t, e}; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return out.done; }, 20000));
    return out;
}

class RestAuthClientTest : public ::testing::Test {
protected:
    // The server address is set before the client is created and configured. The listener's first
    // report tells the starting state, which must be "none" for the tests' expectations to hold;
    // it is then cleared so that reports holds just what the test itself causes.
    void SetUp() override
    {
        pointAt(backend);
        client = std::make_unique<RestAuthClient>();
        client->configure();
        client->addStateListener([this](std::optional<AuthUser> u) { reports.push_back(u ? u->uid : QStringLiteral("none")); });
        ASSERT_TRUE(QTest::qWaitFor([this] { return !reports.empty(); }, 20000));
        ASSERT_EQ(reports.front(), QStringLiteral("none"));
        reports.clear();
    }

    // Declared before the client, so it is destroyed after it and the server outlives the client's
    // connections.
    FakeHttpServer backend;
    std::unique_ptr<RestAuthClient> client;
    std::vector<QString> reports;
};

}  // namespace

// Follows one successful sign-in through its effects: the callback's user, the current user, one
// listener report, and the request as the server recorded it.
TEST_F(RestAuthClientTest, CustomTokenSignInStartsASessionAndReportsTheUser)
{
    backend.route("POST", "/v1/accounts:signInWithCustomToken", signInReply("u1", "ada@example.com"));
    const SignInOutcome out = signIn(*client, QStringLiteral("custom-token"));
    ASSERT_TRUE(out.user);
    EXPECT_FALSE(out.error);
    EXPECT_EQ(out.user->uid, QStringLiteral("u1"));
    EXPECT_EQ(out.user->email, QStringLiteral("ada@example.com"));
    ASSERT_TRUE(client->currentUser());
    EXPECT_EQ(client->currentUser()->uid, QStringLiteral("u1"));
    EXPECT_EQ(reports, std::vector<QString>{QStringLiteral("u1")});

    // This is the sole request so far. The key is expected in a header and the query string must
    // be empty, while the custom token travels in the JSON body.
    const RecordedRequest req = backend.requests().at(0);
    EXPECT_EQ(req.header("x-goog-api-key"), QByteArray("test-api-key"));
    EXPECT_TRUE(req.query.isEmpty()) << "the key stays out of the address";
    const QJsonObject body = QJsonDocument::fromJson(req.body).object();
    EXPECT_EQ(body.value("token").toString(), QStringLiteral("custom-token"));
    EXPECT_TRUE(body.value("returnSecureToken").toBool());

    // A fresh ID token is handed out without asking the service again.
    const TokenOutcome token = idToken(*client);
    EXPECT_EQ(token.token, idTokenFor("u1", "ada@example.com"));
    // The count still being 1 means the ID token came from the sign-in reply and not from a second
    // request.
    EXPECT_EQ(backend.requestCount(), 1);
}

// All cases share one client, so each also shows that an earlier failure left nothing behind that
// would make the next one look signed in.
TEST_F(RestAuthClientTest, FailedSignInsLeaveTheUserSignedOut)
{
    // expectError separates two kinds of failure: a refusal or broken connection gives an error,
    // while a reply that arrives whole but cannot start a session gives neither user nor error. An
    // empty description means the text is not compared.
    struct Case {
        const char* name;
        FakeResponse reply;
        bool expectError;
        QString domain;
        int code;
        QString description;
    };
    // Cutting after 0 bytes ends the connection before any reply, so there is no HTTP status to
    // report and the expected code is 0 in the Network domain.
    FakeResponse cut = FakeResponse::json("{}");
    cut.cutAfterBytes = 0;
    // The error text comes from the service's message when there is one. The 503 has an empty
    // body, so its text is built from the status as "HTTP 503". The last two replies have status
    // 200 but lack a readable ID token or a refresh token.
    const std::vector<Case> cases = {
        {"refused token", serviceErrorReply(400, "INVALID_CUSTOM_TOKEN"), true, "HostedAuth", 400, "INVALID_CUSTOM_TOKEN"},
        {"server fault without body", FakeResponse::text("", 503), true, "HostedAuth", 503, "HTTP 503"},
        {"connection cut", cut, true, "Network", 0, {}},
        {"reply names nobody", FakeResponse::json(R"({"idToken":"not-a-jwt","refreshToken":"r","expiresIn":"3600"})"), false, {}, 0, {}},
        {"no refresh token", FakeResponse::json(QJsonDocument(QJsonObject{{"idToken", idTokenFor("u1")}}).toJson()), false, {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.route("POST", "/v1/accounts:signInWithCustomToken", c.reply);
        const SignInOutcome out = signIn(*client, QStringLiteral("t"));
        EXPECT_FALSE(out.user);
        ASSERT_EQ(out.error.has_value(), c.expectError);
        if (out.error) {
            EXPECT_EQ(out.error->domain, c.domain);
            EXPECT_EQ(out.error->code, c.code);
            if (!c.description.isEmpty()) {
                EXPECT_EQ(out.error->description, c.description);
            }
        }
        EXPECT_FALSE(client->currentUser());
    }
    // Gives a late listener report time to come through the event loop; checking at once could
    // miss one.
    QTest::qWait(50);
    EXPECT_TRUE(reports.empty());
}

// A token with 60 seconds left counts as expiring, so both calls need a renewal, and the second
// has to join the one already under way.
TEST_F(RestAuthClientTest, ExpiringIdTokenIsRenewedOnceForConcurrentCallers)
{
    backend.route("POST", "/v1/accounts:signInWithCustomToken", signInReply("u1", {}, 60));
    FakeResponse renewed = refreshReply(idTokenFor("u1", {}, "second"), "refresh-2");
    // The delay keeps the first renewal unanswered while the second call is made. With an instant
    // reply the two calls could be served one after the other and prove nothing about sharing.
    renewed.delayMs = 100;
    backend.route("POST", "/v1/token", renewed);
    ASSERT_TRUE(signIn(*client, "t").user);

    TokenOutcome a, b;
    client->idToken([&](auto t, auto e) { a = {true, t, e}; });
    client->idToken([&](auto t, auto e) { b = {true, t, e}; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.done && b.done; }, 20000));
    // The "second" marker makes the renewed token differ from the one issued at sign-in, so
    // handing out the old one would fail here.
    EXPECT_EQ(a.token, idTokenFor("u1", {}, "second"));
    EXPECT_EQ(b.token, a.token);
    ASSERT_EQ(backend.requests("/v1/token").size(), 1);

    const RecordedRequest req = backend.requests("/v1/token").at(0);
    EXPECT_EQ(req.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
    // The renewal body is form-encoded, not JSON like the sign-in, so it is parsed as a query
    // string. It must carry the refresh token from the sign-in, not the refresh-2 that this very
    // reply brings.
    const QUrlQuery form(QString::fromUtf8(req.body));
    EXPECT_EQ(form.queryItemValue("grant_type"), QStringLiteral("refresh_token"));
    EXPECT_EQ(form.queryItemValue("refresh_token"), QStringLiteral("refresh-1"));

    // The renewed token lasts an hour: no further request; the new refresh token is used next time.
    EXPECT_EQ(idToken(*client).token, a.token);
    EXPECT_EQ(backend.requests("/v1/token").size(), 1);
}

// A 503 says nothing about the session, so the user stays signed in and a later call can try
// again. The three 400 replies say the refresh token or the user is no longer accepted, so the
// session ends and listeners hear "none". The caller gets an error in all four cases.
TEST_F(RestAuthClientTest, RefreshFailuresEndTheSessionOnlyWhenItCannotBeRenewed)
{
    struct Case {
        const char* name;
        FakeResponse reply;
        bool staysSignedIn;
    };
    const std::vector<Case> cases = {
        {"service unavailable", FakeResponse::text("busy", 503), true},
        {"refresh token expired", serviceErrorReply(400, "TOKEN_EXPIRED"), false},
        {"user disabled", serviceErrorReply(400, "USER_DISABLED"), false},
        {"refresh token invalid", serviceErrorReply(400, "INVALID_REFRESH_TOKEN"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the "none" that the signOut at the end of the previous case may have reported.
        reports.clear();
        // Ten seconds of lifetime makes the idToken call below go to the renewal route instead of
        // answering from the held token.
        backend.route("POST", "/v1/accounts:signInWithCustomToken", signInReply("u1", {}, 10));
        backend.route("POST", "/v1/token", c.reply);
        ASSERT_TRUE(signIn(*client, "t").user);
        const TokenOutcome out = idToken(*client);
        EXPECT_FALSE(out.token);
        ASSERT_TRUE(out.error);
        EXPECT_EQ(client->currentUser().has_value(), c.staysSignedIn);
        const std::vector<QString> expected =
            c.staysSignedIn ? std::vector<QString>{"u1"} : std::vector<QString>{"u1", "none"};
        EXPECT_EQ(reports, expected);
        client->signOut();
    }
}

TEST_F(RestAuthClientTest, SessionSurvivesARestartThroughTheKeyringAndSignOutForgetsIt)
{
    backend.route("POST", "/v1/accounts:signInWithCustomToken", signInReply("u7", "u7@example.com"));
    ASSERT_TRUE(signIn(*client, "t").user);

    // A second client in the same process stands for the next start: the session comes back,
    // without its ID token, so the first token is a renewal.
    backend.route("POST", "/v1/token", refreshReply(idTokenFor("u7")));
    {
        // The inner scope destroys this client before the first one signs out, so the two are not
        // both alive when the stored session is removed.
        RestAuthClient restarted;
        std::vector<QString> seen;
        restarted.configure();
        restarted.addStateListener([&](std::optional<AuthUser> u) { seen.push_back(u ? u->uid : "none"); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.empty(); }, 20000));
        EXPECT_EQ(seen.front(), QStringLiteral("u7"));
        EXPECT_EQ(restarted.currentUser()->email, QStringLiteral("u7@example.com"));
        EXPECT_EQ(idToken(restarted).token, idTokenFor("u7"));
        EXPECT_EQ(backend.requests("/v1/token").size(), 1);
    }

    EXPECT_FALSE(client->signOut());
    EXPECT_FALSE(client->currentUser());
    EXPECT_EQ(reports, (std::vector<QString>{"u7", "none"}));
    // Asking for a token while signed out is answered with nothing at all, not with an error, so
    // callers have to handle both being empty.
    const TokenOutcome none = idToken(*client);
    EXPECT_FALSE(none.token);
    EXPECT_FALSE(none.error);

    // A further client started after the sign-out finds no stored session, which shows that
    // signOut cleared the keyring and not just the memory of the client it was called on.
    RestAuthClient afterSignOut;
    std::vector<QString> seen;
    afterSignOut.configure();
    afterSignOut.addStateListener([&](std::optional<AuthUser> u) { seen.push_back(u ? u->uid : "none"); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.empty(); }, 20000));
    EXPECT_EQ(seen.front(), QStringLiteral("none"));
}

TEST(DocumentValues, TypedFieldsBecomePlainValues)
{
    // Integers arrive as strings in this format. 9007199254740993 is 2^53 + 1, which a double
    // cannot hold: a conversion by way of double would give 9007199254740992, and the comparison
    // below would fail.
    const QJsonObject fields = QJsonDocument::fromJson(R"({
        "email": {"stringValue": "ada@example.com"},
        "usage": {"integerValue": "9007199254740993"},
        "credits": {"doubleValue": 2.5},
        "huge": {"doubleValue": "Infinity"},
        "subscription": {"booleanValue": true},
        "usage_refresh_date": {"timestampValue": "2026-12-17T10:15:30.123456Z"},
        "nothing": {"nullValue": null},
        "limits": {"mapValue": {"fields": {"pro": {"integerValue": "250"}}}},
        "emptyMap": {"mapValue": {}},
        "tags": {"arrayValue": {"values": [{"stringValue": "a"}, {"integerValue": "2"}]}},
        "raw": {"bytesValue": "aGk="},
        "odd": {"unknownValue": 1}
    })").object();
    const QVariantMap m = documentFields(fields);
    EXPECT_EQ(m.value("email").toString(), QStringLiteral("ada@example.com"));
    EXPECT_EQ(m.value("usage").typeId(), QMetaType::LongLong);
    EXPECT_EQ(m.value("usage").toLongLong(), 9007199254740993LL);
    EXPECT_EQ(m.value("credits").typeId(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(m.value("credits").toDouble(), 2.5);
    EXPECT_TRUE(std::isinf(m.value("huge").toDouble()));
    EXPECT_EQ(m.value("subscription").typeId(), QMetaType::Bool);
    EXPECT_TRUE(m.value("subscription").toBool());
    const QDateTime t = m.value("usage_refresh_date").toDateTime();
    // QDateTime keeps milliseconds, so .123456 becomes 123 ms and the last three digits are
    // dropped.
    EXPECT_EQ(t, QDateTime(QDate(2026, 12, 17), QTime(10, 15, 30, 123), Qt::UTC));
    // An explicit null becomes a valid variant of type Nullptr, while an unknown value type, "odd"
    // below, keeps its key with an invalid variant. Readers can thus tell the two apart, and both
    // from a missing field.
    EXPECT_EQ(m.value("nothing").typeId(), QMetaType::Nullptr);
    EXPECT_EQ(m.value("limits").toMap().value("pro").toLongLong(), 250);
    EXPECT_TRUE(m.value("emptyMap").toMap().isEmpty());
    EXPECT_EQ(m.value("tags").toList(), (QVariantList{QStringLiteral("a"), QVariant::fromValue<qint64>(2)}));
    EXPECT_EQ(m.value("raw").toByteArray(), QByteArray("hi"));
    EXPECT_TRUE(m.contains("odd"));
    EXPECT_FALSE(m.value("odd").isValid());
}

TEST(DocumentDatabase, ReadsOneDocumentWithTheUsersTokenAndTellsMissingFromFailed)
{
    FakeHttpServer backend;
    pointAt(backend);
    auto auth = std::make_shared<RestAuthClient>();
    // The database client is a shared object that takes its token from the installed sign-in
    // client, so this has to happen before the first read.
    HostedAuthClient::install(auth);
    auth->configure();
    // The user id contains slashes and dots on purpose. It must reach the server as one path
    // segment, a%2F..%2Fb; sent raw, it would be split into segments and could resolve to another
    // document.
    backend.route("POST", "/v1/accounts:signInWithCustomToken", signInReply("a/../b"));
    ASSERT_TRUE(signIn(*auth, "t").user);

    backend.route("GET", documentPath("users", "a%2F..%2Fb"), documentReply(QJsonDocument::fromJson(
        R"({"plan": {"stringValue": "pro"}, "usage": {"integerValue": "12"}})").object()));
    backend.route("GET", documentPath("app_data", "plans"), missingDocumentReply());
    backend.route("GET", documentPath("app_data", "denied"), serviceErrorReply(403, "Missing or insufficient permissions."));

    // A missing document is a success whose snapshot has exists set to false; a failed read has an
    // error and no snapshot.
    struct Result {
        bool done = false;
        std::optional<DocumentSnapshot> doc;
        std::optional<AuthError> error;
    };
    const auto read = [](const QString& collection, const QString& id) {
        Result r;
        DocumentDatabaseClient::shared().getDocument(collection, id, [&](auto d, auto e) { r = {true, d, e}; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return r.done; }, 20000));
        return r;
    };

    const Result user = read("users", "a/../b");
    ASSERT_TRUE(user.doc) << (user.error ? user.error->description.toStdString() : "");
    EXPECT_TRUE(user.doc->exists);
    EXPECT_EQ(user.doc->fields.value("plan").toString(), QStringLiteral("pro"));
    EXPECT_EQ(user.doc->fields.value("usage").toLongLong(), 12);
    const RecordedRequest req = backend.requests(documentPath("users", "a%2F..%2Fb")).at(0);
    EXPECT_EQ(req.header("authorization"), "Bearer " + idTokenFor("a/../b").toUtf8());

    const Result plans = read("app_data", "plans");
    ASSERT_TRUE(plans.doc);
    EXPECT_FALSE(plans.doc->exists);
    EXPECT_FALSE(plans.error);

    const Result denied = read("app_data", "denied");
    EXPECT_FALSE(denied.doc);
    ASSERT_TRUE(denied.error);
    EXPECT_EQ(denied.error->code, 403);
    EXPECT_EQ(denied.error->description, QStringLiteral("Missing or insufficient permissions."));
    // The installed client is shared by the whole process, so leaving it in place would sign later
    // tests in.
    HostedAuthClient::install(nullptr);
}

// The sign-in and refresh bodies hold tokens, the document read an ID token and every request
// the API key: a redirect to another origin is not followed (the call fails), so none of them
// reaches the other host.
TEST(HostedServices, SecretsNeverFollowARedirectToAnotherOrigin)
{
    FakeHttpServer backend;
    FakeHttpServer elsewhere;
    pointAt(backend);
    auto auth = std::make_shared<RestAuthClient>();
    HostedAuthClient::install(auth);
    auth->configure();
    // Puts the normal sign-in reply back before signing in, because the last case replaces that
    // same route with the redirect. The assertion inside returns from this lambda alone, not from
    // the test.
    const auto signedIn = [&](int expiresIn) {
        backend.route("POST", "/v1/accounts:signInWithCustomToken", signInReply("u1", {}, expiresIn));
        ASSERT_TRUE(signIn(*auth, "t").user);
    };

    // Status 307 tells a client to repeat the same method and body at the new address, so
    // following it would resend the tokens as well.
    FakeResponse away = FakeResponse::text("", 307);
    away.headers = {{"Location", elsewhere.baseUrl().toUtf8() + "/collect"}};
    const struct {
        const char* name;
        QByteArray method;
        QByteArray path;
        int tokenLifetime;  // of the session the call starts from
        // Makes the call and returns true when it ended in failure, which is the wanted result
        // here.
        std::function<bool()> failsAfterTheRedirect;
    } cases[] = {
        {"document read", "GET", documentPath("users", "u1"), 3600,
         [&] {
             bool done = false;
             bool failed = false;
             DocumentDatabaseClient::shared().getDocument("users", "u1", [&](auto doc, auto error) {
                 done = true;
                 failed = !doc && error;
             });
             EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
             return failed;
         }},
        {"token refresh", "POST", "/v1/token", 60, [&] { return !idToken(*auth).token.has_value(); }},
        {"custom-token sign-in", "POST", "/v1/accounts:signInWithCustomToken", 3600,
         [&] { return signIn(*auth, "second-custom-token").error.has_value(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The session must exist before the redirect is set: in the sign-in case both use one
        // path, and the other order would overwrite the redirect.
        signedIn(c.tokenLifetime);
        backend.route(c.method, c.path, away);
        // Counted after signing in, since those requests share the path in the last case: there it
        // is 3 before the call and 4 after. The difference of one shows the call did reach the
        // first server and was not repeated.
        const qsizetype before = backend.requests(c.path).size();
        EXPECT_TRUE(c.failsAfterTheRedirect());
        EXPECT_EQ(backend.requests(c.path).size(), before + 1);
        EXPECT_EQ(elsewhere.requestCount(), 0);
    }
    HostedAuthClient::install(nullptr);
}
