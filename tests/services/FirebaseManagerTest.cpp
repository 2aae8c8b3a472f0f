/*
 * Drives the shared FirebaseManager through sign-in, profile reads, sign-out, plan limits, usage
 * status and version reporting, against two local HTTP servers instead of the real services. The
 * fixture points the environment at those servers, installs a fresh RestAuthClient and waits until
 * that client has reported its state once. Tests then route canned replies, call the manager and
 * spin the event loop until the completion has run. Results arrive on three paths that the tests
 * compare in order: completions, Qt signals and NotificationCenter notifications, the last of
 * which may come after the completion. Two tests without the fixture check the plain conversion
 * and version text functions.
 */
#include "AccountFakes.h"
#include "FakeHttpServer.h"

#include "platform/NotificationCenter.h"
#include "services/FirebaseManager.h"
#include "services/RestAuthClient.h"

#include <QJsonArray>
#include <QTest>

#include <gtest/gtest.h>

using namespace AccountFakes;

namespace {

// Notifications of one name, recorded with the moment they arrived relative to a marker.
struct Recorder {
    // The callback holds this, so a Recorder has to stay where it was built; its QObject member
    // already rules out copying. Only notifications posted after construction are collected.
    explicit Recorder(const char* name)
    {
        NotificationCenter::shared().addObserver(QString::fromLatin1(name), &context,
                                                 [this](const Notification& n) { seen.push_back(n); });
    }
    // Passed as the observer's context, which ties the registration to this object instead of to
    // the whole process.
    QObject context;
    std::vector<Notification> seen;
};

// done tells a completion that reported failure from one that has not run yet, since both leave
// success false.
struct SignInResult {
    bool done = false;
    bool success = false;
    std::optional<AuthError> error;
};

// On a finished read the tests look at either profile or error; done is what the waiting loop
// polls.
struct ProfileResult {
    bool done = false;
    std::optional<QVariantMap> profile;
    std::optional<AuthError> error;
};

// Firestore's typed JSON wraps each value in a member naming its type. An integerValue travels as
// text, "12" here, so the profile must turn it back into a number, while doubleValue is a plain
// JSON number.
const QJsonObject adaFields = QJsonDocument::fromJson(R"({
    "email": {"stringValue": "ada@example.com"},
    "plan": {"stringValue": "pro"},
    "usage": {"integerValue": "12"},
    "credits": {"doubleValue": 3.5},
    "subscription": {"mapValue": {"fields": {"active": {"booleanValue": true}}}}
})").object();

// The servers are declared before auth, so on destruction the client is released first and its
// servers are still there while it goes.
class FirebaseManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pointAt(backend);
        // Set before a test makes its first manager call, so that version reports and usage
        // requests go to webAPI and not to a real host.
        qputenv("ORBIQUELL_WEB_API_BASE", webAPI.baseUrl().toUtf8());
        auth = std::make_shared<RestAuthClient>();
        HostedAuthClient::install(auth);
        auth->configure();
        bool ready = false;
        // The first report marks the end of the client's start-up. Without waiting for it, a test
        // could sign in while the initial state is still being worked out.
        const auto handle = auth->addStateListener([&ready](auto) { ready = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return ready; }, 20000));
        // The listener writes to the local variable ready, so it has to go before SetUp returns.
        auth->removeStateListener(handle);
        // A successful sign-in through the manager reports the version by itself; this default
        // reply spares the other tests from routing it.
        webAPI.route("POST", "/api/update-app-version", FakeResponse::json("{}"));
    }

    // Signs in through the authentication client alone; the user's document exists (a test
    // may route it otherwise afterwards).
    void signInDirectly(const QString& uid)
    {
        // Routed before the sign-in because a manager that already exists hears of the new user
        // through its listener and reads this document right away.
        backend.route("GET", documentPath("users", uid.toUtf8()), documentReply(adaFields));
        backend.route("POST", "/v1/accounts:signInWithCustomToken", signInReply(uid));
        bool done = false;
        // The token's text does not matter: the fake reply decides which uid is signed in.
        auth->signIn("t", [&](auto, auto) { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
    }

    // Runs a sign-in through the manager to its end and returns what the completion got. EXPECT is
    // used for the wait because ASSERT macros cannot be used in a function that returns a value.
    SignInResult signIn(const QString& token)
    {
        SignInResult r;
        FirebaseManager::shared().signInWithCustomToken(token, [&](bool ok, std::optional<AuthError> e) { r = {true, ok, e}; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return r.done; }, 20000));
        // Notifications are queued and can arrive after the completion, so callers that inspect a
        // Recorder next need this extra turn of the event loop.
        QTest::qWait(50);  // the queued notifications
        return r;
    }

    // Works signed out as well: the manager then completes with an error, which arrives here like
    // any other result.
    ProfileResult fetchUserData()
    {
        ProfileResult r;
        FirebaseManager::shared().fetchUserData([&](auto p, auto e) { r = {true, p, e}; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return r.done; }, 20000));
        return r;
    }

    // Takes the client out of the global slot so that it does not outlive the test there; the
    // fixture's own pointer keeps it alive until the members are destroyed.
    void TearDown() override { HostedAuthClient::install(nullptr); }

    FakeHttpServer backend;
    FakeHttpServer webAPI;
    std::shared_ptr<RestAuthClient> auth;
};

}  // namespace

TEST_F(FirebaseManagerTest, SignInWithCustomTokenPublishesTheTypedProfileAndReportsTheVersion)
{
    backend.route("POST", "/v1/accounts:signInWithCustomToken", signInReply("u1", "ada@example.com"));
    backend.route("GET", documentPath("users", "u1"), documentReply(adaFields));
    FirebaseManager& manager = FirebaseManager::shared();
    EXPECT_FALSE(manager.isLoggedIn());
    std::vector<bool> loginChanges;
    // Connected before the sign-in, so the recorded list shows each change from the signed-out
    // start.
    QObject::connect(&manager, &FirebaseManager::isLoggedInChanged, [&](bool v) { loginChanges.push_back(v); });
    Recorder profiles(NotificationName::userProfileUpdated);

    // Both the state listener and the sign-in publish the profile; the sign-in's own
    // notification reaches observers only after its completion has run.
    size_t seenAtCompletion = 0;
    SignInResult r;
    manager.signInWithCustomToken("custom", [&](bool ok, std::optional<AuthError> e) {
        r = {true, ok, e};
        seenAtCompletion = profiles.seen.size();
    });
    // Waiting for the completion alone would be too early, as the second of the two profile
    // notifications is still queued at that point.
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.done && profiles.seen.size() == 2; }, 20000));
    // The listener's notification may or may not have come by then, so 0 and 1 are both right; 2
    // would mean that the sign-in's own one overtook its completion.
    EXPECT_LE(seenAtCompletion, 1u);
    EXPECT_TRUE(r.success);
    EXPECT_FALSE(r.error);
    EXPECT_TRUE(manager.isLoggedIn());
    EXPECT_EQ(manager.user()->uid, QStringLiteral("u1"));
    // Listener and sign-in both learn of the user, yet the login state changes once, so a repeated
    // true must not be signalled.
    EXPECT_EQ(loginChanges, std::vector<bool>{true});

    const QVariantMap profile = profiles.seen.back().userInfo.value("profile").toMap();
    EXPECT_EQ(profile.value("plan").toString(), QStringLiteral("pro"));
    // The type is checked apart from the value because toLongLong would also turn the text "12"
    // into 12.
    EXPECT_EQ(profile.value("usage").typeId(), QMetaType::LongLong);
    EXPECT_EQ(profile.value("usage").toLongLong(), 12);
    EXPECT_DOUBLE_EQ(profile.value("credits").toDouble(), 3.5);
    EXPECT_TRUE(profile.value("subscription").toMap().value("active").toBool());

    // The version report is a separate request that the sign-in's completion does not wait for, so
    // it needs its own wait.
    ASSERT_TRUE(webAPI.waitForRequests(1));
    const RecordedRequest version = webAPI.requests("/api/update-app-version").at(0);
    EXPECT_EQ(version.method, QByteArray("POST"));
    EXPECT_EQ(version.header("content-type"), QByteArray("application/json"));
    // The report is made in the user's name: the bearer is the ID token for the same uid and
    // address as in the routed sign-in reply.
    EXPECT_EQ(version.header("authorization"), "Bearer " + idTokenFor("u1", "ada@example.com").toUtf8());
    EXPECT_EQ(QJsonDocument::fromJson(version.body).object().value("appVersion").toString(),
              FirebaseManager::appVersionString());
}

TEST_F(FirebaseManagerTest, FailedSignInsReportTheirErrorAndEndSignedOut)
{
    struct Case {
        const char* name;
        FakeResponse signInReply;
        // Empty where the sign-in ends before any user is known, so that no document route is
        // needed.
        std::optional<FakeResponse> documentReply;
        QString domain;
        int code;
        QString description;
        bool documentNotFound;
    };
    // The domain tells which step failed. HostedAuth and DocumentDatabase pass on the service's
    // own status and message, while SignIn marks what the sign-in finds out itself: -1 for a reply
    // without a user and 404 for a user without a document.
    const std::vector<Case> cases = {
        {"token refused", serviceErrorReply(400, "INVALID_CUSTOM_TOKEN"), std::nullopt, "HostedAuth", 400,
         "INVALID_CUSTOM_TOKEN", false},
        {"no user in the reply", FakeResponse::json(R"({"idToken":"x","refreshToken":"r"})"), std::nullopt, "SignIn", -1,
         "Failed to get user", false},
        {"user document missing", AccountFakes::signInReply("u2"), missingDocumentReply(), "SignIn", 404,
         "User document not found in Firestore", true},
        {"user document unreadable", AccountFakes::signInReply("u2"), serviceErrorReply(500, "backend down"),
         "DocumentDatabase", 500, "backend down", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so notifications from the case before are not counted.
        Recorder missing(NotificationName::userDocumentNotFound);
        Recorder profiles(NotificationName::userProfileUpdated);
        backend.route("POST", "/v1/accounts:signInWithCustomToken", c.signInReply);
        if (c.documentReply)
            backend.route("GET", documentPath("users", "u2"), *c.documentReply);
        const SignInResult r = signIn("custom");
        EXPECT_FALSE(r.success);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->domain, c.domain);
        EXPECT_EQ(r.error->code, c.code);
        EXPECT_EQ(r.error->description, c.description);
        // The state listener reads the document once more and may report it missing too.
        if (c.documentNotFound) {
            // One or two are both right, depending on whether the listener's own read got as far
            // as finding the document missing.
            EXPECT_GE(missing.seen.size(), 1u);
        } else {
            EXPECT_TRUE(missing.seen.empty());
        }
        EXPECT_TRUE(profiles.seen.empty());
        EXPECT_FALSE(FirebaseManager::shared().isLoggedIn());
        // In the last two cases the authentication itself succeeded, so being signed out here
        // shows that the manager undid it after the document read failed.
        EXPECT_FALSE(auth->currentUser()) << "a user without a readable document is signed out again";
    }
    // Checked after the loop because the request log is not cleared in between, so a single zero
    // covers all the cases.
    EXPECT_EQ(webAPI.requestCount(), 0) << "no version report without a signed-in user";
}

TEST_F(FirebaseManagerTest, ConstructionWithASignedInUserIsLoggedInAtOnce)
{
    signInDirectly("u3");
    // Has to follow signInDirectly, which routes the filled document for the same path; the later
    // route is the one that counts.
    backend.route("GET", documentPath("users", "u3"), documentReply({}));
    Recorder profiles(NotificationName::userProfileUpdated);
    // signInDirectly does not touch the manager, so a user is already present when this test first
    // asks for it. No event loop runs between here and the checks, so the login state cannot come
    // from a later listener report.
    FirebaseManager& manager = FirebaseManager::shared();
    EXPECT_TRUE(manager.isLoggedIn());
    EXPECT_EQ(manager.user()->uid, QStringLiteral("u3"));
    // The listener's first report reads the document once; an empty document is an empty profile.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !profiles.seen.empty(); }, 20000));
    // Checked separately because value() on an absent key also yields an empty map, which would
    // let a notification without a profile pass.
    EXPECT_TRUE(profiles.seen.front().userInfo.contains("profile"));
    EXPECT_TRUE(profiles.seen.front().userInfo.value("profile").toMap().isEmpty());
}

TEST_F(FirebaseManagerTest, UserDocumentReadsAndTheirFailures)
{
    FirebaseManager& manager = FirebaseManager::shared();
    // Nobody is signed in yet, so the manager answers with its own error, code 0, and no HTTP
    // status is involved.
    const ProfileResult signedOut = fetchUserData();
    ASSERT_TRUE(signedOut.error);
    EXPECT_EQ(signedOut.error->domain, QStringLiteral("FirebaseManager"));
    EXPECT_EQ(signedOut.error->code, 0);
    EXPECT_EQ(signedOut.error->description, QStringLiteral("User not logged in"));

    signInDirectly("u4");
    // The sign-in bypassed the manager, which learns of it through its state listener; a read
    // before that would still end in "User not logged in".
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.isLoggedIn(); }, 20000));
    const ProfileResult ok = fetchUserData();
    ASSERT_TRUE(ok.profile);
    EXPECT_EQ(ok.profile->value("email").toString(), QStringLiteral("ada@example.com"));

    // A failed read changes nothing.
    backend.route("GET", documentPath("users", "u4"), serviceErrorReply(503, "unavailable"));
    Recorder missing(NotificationName::userDocumentNotFound);
    const ProfileResult failed = fetchUserData();
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->code, 503);
    EXPECT_TRUE(manager.isLoggedIn());

    // A missing document signs out; the notification comes after the call has returned.
    backend.route("GET", documentPath("users", "u4"), missingDocumentReply());
    ProfileResult gone;
    bool notifiedInCompletion = false;
    // Calls the manager directly, not through the helper, because the Recorder has to be sampled
    // inside the completion. A notification caused by the 503 read above would also show up in
    // that sample and fail the test.
    manager.fetchUserData([&](auto p, auto e) {
        gone = {true, p, e};
        notifiedInCompletion = !missing.seen.empty();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return gone.done && !missing.seen.empty(); }, 20000));
    EXPECT_FALSE(notifiedInCompletion);
    ASSERT_TRUE(gone.error);
    EXPECT_EQ(gone.error->code, 404);
    EXPECT_EQ(gone.error->description, QStringLiteral("User document not found"));
    // Unlike the 503, the 404 ends the session on both sides: the manager drops its user and the
    // client has no current user either.
    EXPECT_FALSE(manager.isLoggedIn());
    EXPECT_FALSE(manager.user());
    EXPECT_FALSE(auth->currentUser());
}

TEST_F(FirebaseManagerTest, SignOutClearsUserThenLoginState)
{
    signInDirectly("u5");
    FirebaseManager& manager = FirebaseManager::shared();
    ASSERT_TRUE(manager.isLoggedIn());
    std::vector<QString> order;
    // Records what the manager reports while the signal is being handled, not just that it fired.
    // This shows the user is already gone when userChanged is emitted.
    QObject::connect(&manager, &FirebaseManager::userChanged, [&] { order.push_back(manager.user() ? "user" : "no user"); });
    QObject::connect(&manager, &FirebaseManager::isLoggedInChanged, [&](bool v) { order.push_back(v ? "in" : "out"); });
    manager.signOut();
    // Compared straight after signOut without running the event loop, so both signals must come
    // from within the call. A handler of the login change can therefore rely on the user being
    // cleared.
    EXPECT_EQ(order, (std::vector<QString>{"no user", "out"}));
    EXPECT_FALSE(auth->currentUser());
    QTest::qWait(50);  // the listener's later report changes nothing more
    EXPECT_EQ(order.size(), 2u);
}

TEST(PlanLimit, ValuesOfThePlansDocument)
{
    struct Case {
        const char* name;
        QVariant value;
        // Empty means that the value gives no usable limit, which is different from a limit of 0.
        std::optional<qint64> expected;
    };
    // Fractions are cut toward zero, so -2.5 gives -2 where rounding down would give -3. As
    // doubles, -2^63 still fits a qint64 but 2^63 is one past its maximum, 9223372036854775807.
    // Text must be a whole number with an optional sign and no blanks. The Boolean needs a refusal
    // of its own, since QVariant would convert true to 1.
    const std::vector<Case> cases = {
        {"integer", QVariant::fromValue<qint64>(250), 250},
        {"fraction", 99.9, 99},
        {"negative fraction", -2.5, -2},
        {"too large", 1e20, std::nullopt},
        {"lowest 64-bit value", -9223372036854775808.0, std::numeric_limits<qint64>::min()},
        {"2^63", 9223372036854775808.0, std::nullopt},
        {"infinity", std::numeric_limits<double>::infinity(), std::nullopt},
        {"text", QStringLiteral("42"), 42},
        {"text with plus", QStringLiteral("+42"), 42},
        {"negative text", QStringLiteral("-1"), -1},
        {"text with a blank", QStringLiteral(" 42"), std::nullopt},
        {"decimal text", QStringLiteral("42.0"), std::nullopt},
        {"empty text", QString(), std::nullopt},
        {"text beyond 64 bits", QStringLiteral("9223372036854775808"), std::nullopt},
        {"Boolean", true, std::nullopt},
        {"map", QVariantMap{{"a", 1}}, std::nullopt},
        {"null", QVariant::fromValue(nullptr), std::nullopt},
        {"time stamp", QDateTime::currentDateTimeUtc(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(planLimitValue(c.value), c.expected);
    }
}

TEST_F(FirebaseManagerTest, FetchPlanLimitReadsThePlansDocument)
{
    // One plan per kind of entry: an integer, a number held as text and a Boolean that gives no
    // limit. No user is signed in, so reading limits does not depend on a login.
    backend.route("GET", documentPath("app_data", "plans"), documentReply(QJsonDocument::fromJson(R"({
        "pro": {"integerValue": "250"}, "edu": {"stringValue": "+42"}, "free": {"booleanValue": true}
    })").object()));
    const auto limit = [](const QString& plan) {
        bool done = false;
        std::optional<qint64> out;
        FirebaseManager::shared().fetchPlanLimit(plan, [&](std::optional<qint64> l) { done = true; out = l; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
        return out;
    };
    EXPECT_EQ(limit("pro"), 250);
    EXPECT_EQ(limit("edu"), 42);
    EXPECT_EQ(limit("free"), std::nullopt);
    // A plan absent from the document gives the same empty result as an unusable value or, below,
    // a missing document; the caller cannot tell them apart.
    EXPECT_EQ(limit("enterprise"), std::nullopt);
    // The same plan gave 250 a moment ago, so an empty result now shows that the document is read
    // again on each call.
    backend.route("GET", documentPath("app_data", "plans"), missingDocumentReply());
    EXPECT_EQ(limit("pro"), std::nullopt);
}

TEST_F(FirebaseManagerTest, UsageStatusRepliesAndTheirErrors)
{
    struct Case {
        const char* name;
        FakeResponse reply;
        bool success;
        QString domain;
        // A negative value means that the code is not compared, as for errors of the JSON domain.
        int code;
        QString description;  // empty: not compared
    };
    // An error status puts the body's text behind a fixed prefix, or "HTTP 500" when the body is
    // not valid UTF-8. With a success status the body decides: 201 with an object is accepted, an
    // array parses but is refused with code 0, and an empty body or a bare 42 fails as JSON.
    const std::vector<Case> cases = {
        {"server error, empty body", FakeResponse::text("", 500), false, "FirebaseManager", 500,
         "HTTP error getting usage status: "},
        {"server error, text body", FakeResponse::text("quota store down", 502), false, "FirebaseManager", 502,
         "HTTP error getting usage status: quota store down"},
        {"server error, body not UTF-8", FakeResponse::text("\xff\xfe\xfd", 500), false, "FirebaseManager", 500,
         "HTTP error getting usage status: HTTP 500"},
        {"array", FakeResponse::json("[1,2]"), false, "FirebaseManager", 0, "Invalid usage status JSON"},
        {"no content", FakeResponse::text("", 204), false, "JSON", -1, {}},
        {"bare scalar", FakeResponse::json("42"), false, "JSON", -1, {}},
        {"created, object", FakeResponse::json(R"({"plan":"pro","usage":3,"credits":1.5,"planLimit":250})", 201), true, {}, 0, {}},
    };
    signInDirectly("u6");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps at(0) below pointing at the request of this case.
        webAPI.clearRequests();
        webAPI.route("GET", "/api/user-usage-status", c.reply);
        bool done = false;
        std::optional<QVariantMap> status;
        std::optional<AuthError> error;
        FirebaseManager::shared().fetchUsageStatus([&](auto s, auto e) { done = true; status = s; error = e; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
        EXPECT_EQ(status.has_value(), c.success);
        if (c.success) {
            EXPECT_EQ(status->value("plan").toString(), QStringLiteral("pro"));
            EXPECT_EQ(status->value("planLimit").toInt(), 250);
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, c.domain);
        if (c.code >= 0) {
            EXPECT_EQ(error->code, c.code);
        }
        if (!c.description.isEmpty()) {
            EXPECT_EQ(error->description, c.description);
        }
        const RecordedRequest req = webAPI.requests("/api/user-usage-status").at(0);
        EXPECT_EQ(req.method, QByteArray("GET"));
        EXPECT_EQ(req.header("authorization"), "Bearer " + idTokenFor("u6").toUtf8());
        EXPECT_TRUE(req.body.isEmpty());
    }
}

TEST_F(FirebaseManagerTest, UsageStatusIsNotAskedWithoutUserOrAddress)
{
    // Holds just the error, since no status is expected from any of these calls.
    struct Outcome {
        bool done = false;
        std::optional<AuthError> error;
    };
    const auto ask = [] {
        Outcome o;
        FirebaseManager::shared().fetchUsageStatus([&](auto, auto e) { o = {true, e}; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return o.done; }, 20000));
        return o;
    };
    EXPECT_EQ(ask().error->description, QStringLiteral("User not logged in"));

    signInDirectly("u7");
    // The user check has passed by now, so this reaches the address check. The variable is changed
    // again further down and takes effect there too, so the address is not kept from an earlier
    // call.
    qputenv("ORBIQUELL_WEB_API_BASE", "not an address");
    EXPECT_EQ(ask().error->description, QStringLiteral("Invalid usage status URL"));

    // A server that is gone: the transport's error is passed on.
    {
        // The server lives only to obtain an address that was valid; at the closing brace it is
        // gone, and a connection to that address is refused.
        FakeHttpServer gone;
        qputenv("ORBIQUELL_WEB_API_BASE", gone.baseUrl().toUtf8());
    }
    const Outcome refused = ask();
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->domain, QStringLiteral("Network"));
    // None of the three calls fell back to the address set in SetUp.
    EXPECT_EQ(webAPI.requests("/api/user-usage-status").size(), 0);
}

// Each part that is unknown becomes a question mark on its own, so the text keeps its form. For
// the running program just the start is compared, which lets build and minor numbers change
// without touching the test.
TEST(AppVersion, TextNamesVersionAndBuild)
{
    EXPECT_EQ(appVersionString(QStringLiteral("1.4.0"), QStringLiteral("57")), QStringLiteral("v1.4.0 (57)"));
    EXPECT_EQ(appVersionString(QStringLiteral("1.4.0"), std::nullopt), QStringLiteral("v1.4.0 (?)"));
    EXPECT_EQ(appVersionString(std::nullopt, QStringLiteral("57")), QStringLiteral("v? (57)"));
    EXPECT_TRUE(FirebaseManager::appVersionString().startsWith(QStringLiteral("v1.")));
}
