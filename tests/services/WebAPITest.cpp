/*
 * Checks how calls to the web API are built, sent and answered. The first tests look at the pieces
 * alone: address, request, JSON and multipart bodies, file name quoting and boundaries. The others
 * send whole calls through sendAndWait to a loopback server named by an environment variable, with
 * a fake sign-in client supplying the token. A sent call ends in a response, which may carry an
 * HTTP status, a transport error or both; a call that could not start ends in a reason instead.
 */
#include "services/WebAPI.h"

#include "FakeAuthClient.h"
#include "FakeHttpServer.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Points the web API at a loopback fake for the life of a test.
struct WebAPIOnFake {
    FakeHttpServer server;
    // The variable is read when an address is built, not once at start-up, so setting it here
    // affects the calls that follow in the test.
    WebAPIOnFake() { qputenv("ORBIQUELL_WEB_API_BASE", server.baseUrl().toUtf8()); }
    ~WebAPIOnFake() { qunsetenv("ORBIQUELL_WEB_API_BASE"); }
};

// Sends one call and waits for its response, or for the reason it was not sent.
struct Outcome {
    // A finished call sets one of response and notSent. Both stay empty if the wait ran out, which
    // the assertions in the tests then catch.
    std::optional<WebAPI::Response> response;
    std::optional<WebAPI::NotSent> notSent;
    QString description;
};

// Turns the callback interface into a blocking call. The first callback hands over the network
// reply and onFinished then waits for its end; the second is called instead when nothing is sent.
// Both write to locals by reference.
Outcome sendAndWait(const WebAPI::Call& call, int timeoutMs = 20000)
{
    Outcome outcome;
    bool done = false;
    // Declared after outcome and done, so it is destroyed before them. Callbacks are bound to this
    // object, and its end stops them from touching locals that are gone.
    QObject context;
    WebAPI::send(
        call, &context,
        [&](QNetworkReply* reply) {
            WebAPI::onFinished(reply, &context, [&](const WebAPI::Response& r) {
                outcome.response = r;
                done = true;
            });
        },
        [&](WebAPI::NotSent why, const QString& description) {
            outcome.notSent = why;
            outcome.description = description;
            done = true;
        });
    QElapsedTimer timer;
    timer.start();
    // Token delivery and network replies both need the event loop, so it is run in slices of up to
    // 20 ms until a callback fires or the time is up.
    while (!done && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return outcome;
}

}  // namespace

TEST(WebAPIAddress, BaseAndPathMustFormAnHttpAddress)
{
    struct Case {
        const char* base;
        QString path;
        std::optional<QString> expected;
    };
    const QList<Case> cases = {
        {"http://127.0.0.1:9", QStringLiteral("/api/chat"), QStringLiteral("http://127.0.0.1:9/api/chat")},
        {"https://example.org/", QString(), QStringLiteral("https://example.org")},
        {"https://example.org", QString::fromLatin1(WebAPI::Path::signInPage),
         QStringLiteral("https://example.org/api/app-auth?action=sign-in&redirect_url=orbiquell://auth")},
        {"not an address", QStringLiteral("/api/chat"), std::nullopt},
        {"ftp://example.org", QStringLiteral("/api/chat"), std::nullopt},
        {"http://", QStringLiteral("/api/chat"), std::nullopt},
        {"https://exa mple.org", QStringLiteral("/api/chat"), std::nullopt},
    };
    for (const Case& c : cases) {
        qputenv("ORBIQUELL_WEB_API_BASE", c.base);
        const auto url = WebAPI::endpointURL(c.path);
        // Fatal on purpose: past this point a present url implies a present expected value, which
        // makes the dereference below valid.
        ASSERT_EQ(url.has_value(), c.expected.has_value()) << c.base;
        if (url) {
            EXPECT_EQ(url->toString(), *c.expected) << c.base;
        }
    }
    qunsetenv("ORBIQUELL_WEB_API_BASE");
}

// A new request has a 60 second limit unless another is given, here 10 seconds, and carries no
// Authorization header until setBearerToken adds one.
TEST(WebAPIRequest, FreshRequestCarriesTimeOutAndBearer)
{
    QNetworkRequest standard = WebAPI::makeRequest(QUrl(QStringLiteral("https://example.org/api/chat")));
    EXPECT_EQ(standard.transferTimeout(), 60000);
    EXPECT_FALSE(standard.hasRawHeader("Authorization"));
    QNetworkRequest quick = WebAPI::makeRequest(QUrl(QStringLiteral("https://example.org/api/available-models")),
                                                WebAPI::shortTimeoutMs);
    EXPECT_EQ(quick.transferTimeout(), 10000);
    WebAPI::setBearerToken(quick, QStringLiteral("abc.def"));
    EXPECT_EQ(quick.rawHeader("Authorization"), QByteArray("Bearer abc.def"));
}

TEST(WebAPIBody, JsonIsOneCompactObject)
{
    // QJsonObject keeps its keys sorted, so "amount" comes out before "metric" although it was
    // given second. The exact byte comparison relies on that.
    const WebAPI::Body body = WebAPI::jsonBody(QJsonObject{{QStringLiteral("metric"), QStringLiteral("doc_to_text")},
                                                           {QStringLiteral("amount"), 1}});
    EXPECT_EQ(body.contentType, QByteArray("application/json"));
    EXPECT_EQ(body.bytes, QByteArray(R"({"amount":1,"metric":"doc_to_text"})"));
}

TEST(WebAPIBody, MultipartBytesAreExact)
{
    // Passing a fixed boundary makes the whole body predictable, so it can be compared byte for
    // byte.
    const QString b = QStringLiteral("Boundary-0A1B2C3D-0000-4000-8000-00000000000F");
    struct Case {
        const char* name;
        QList<WebAPI::MultipartPart> parts;
        QByteArray expected;
    };
    // A part without a file name gets no filename parameter, and one with an empty type gets no
    // Content-Type line, as "model" shows. The PNG bytes hold a non-ASCII byte and a CRLF of their
    // own, which must pass through unchanged ahead of the CRLF that ends the part. With no parts,
    // just the closing delimiter remains.
    const QList<Case> cases = {
        {"one file",
         {{"file", QByteArray("\x89PNG\r\n", 6), QStringLiteral("screenshot.png"), "image/png"}},
         "--" + b.toUtf8() + "\r\n"
         "Content-Disposition: form-data; name=\"file\"; filename=\"screenshot.png\"\r\n"
         "Content-Type: image/png\r\n\r\n" + QByteArray("\x89PNG\r\n", 6) + "\r\n"
         "--" + b.toUtf8() + "--\r\n"},
        {"fields then a file",
         {{"messages", "[]", std::nullopt, "application/json"},
          {"model", "m-1", std::nullopt, {}},
          {"image", "JPEG", QStringLiteral("a.jpg"), "image/jpg"}},
         "--" + b.toUtf8() + "\r\n"
         "Content-Disposition: form-data; name=\"messages\"\r\n"
         "Content-Type: application/json\r\n\r\n[]\r\n"
         "--" + b.toUtf8() + "\r\n"
         "Content-Disposition: form-data; name=\"model\"\r\n\r\nm-1\r\n"
         "--" + b.toUtf8() + "\r\n"
         "Content-Disposition: form-data; name=\"image\"; filename=\"a.jpg\"\r\n"
         "Content-Type: image/jpg\r\n\r\nJPEG\r\n"
         "--" + b.toUtf8() + "--\r\n"},
        {"no parts", {}, "--" + b.toUtf8() + "--\r\n"},
    };
    for (const Case& c : cases) {
        const WebAPI::Body body = WebAPI::multipartBody(c.parts, b);
        EXPECT_EQ(body.contentType, "multipart/form-data; boundary=" + b.toUtf8()) << c.name;
        EXPECT_EQ(body.bytes, c.expected) << c.name;
    }
}

TEST(WebAPIBody, FileNameCannotBreakOutOfItsHeader)
{
    // Quotes and line breaks are what could end the quoted name or start a new header line, so
    // they become %22, %0D and %0A. Backslashes and percent signs stay as they are, and other
    // characters are written as UTF-8. The result includes the surrounding quotes.
    const QList<QPair<QString, QByteArray>> cases = {
        {QStringLiteral("formula.png"), "\"formula.png\""},
        {QStringLiteral("say \"hi\".png"), "\"say %22hi%22.png\""},
        {QStringLiteral("a\r\nX-Injected: 1.png"), "\"a%0D%0AX-Injected: 1.png\""},
        {QStringLiteral("lone\rreturn\nfeed"), "\"lone%0Dreturn%0Afeed\""},
        {QStringLiteral("trailing\\"), "\"trailing\\\""},
        {QStringLiteral("C:\\dir\\50%.png"), "\"C:\\dir\\50%.png\""},
        {QStringLiteral("Größe.png"), "\"" + QStringLiteral("Größe.png").toUtf8() + "\""},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(WebAPI::quotedFileName(name), expected) << name.toStdString();
}

TEST(WebAPIBody, EveryBoundaryIsFreshUpperCaseUuid)
{
    // Five groups of 8, 4, 4, 4 and 12 upper-case hex digits after the prefix. The anchors reject
    // braces or any other extra text around the UUID.
    const QRegularExpression form(QStringLiteral("^Boundary-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    const QString first = WebAPI::newBoundary();
    const QString second = WebAPI::newBoundary();
    EXPECT_TRUE(form.match(first).hasMatch()) << first.toStdString();
    EXPECT_TRUE(form.match(second).hasMatch()) << second.toStdString();
    EXPECT_NE(first, second);
}

TEST(WebAPISend, SignedInJsonPostCarriesTokenAndBody)
{
    WebAPIOnFake fake;
    auto auth = FakeAuthClient::install();
    fake.server.route("POST", "/api/update-app-version", FakeResponse::json("{\"ok\":true}"));

    // Method, timeout and authentication are left at their defaults, so this also fixes those
    // defaults as an authenticated POST.
    WebAPI::Call call;
    call.path = QString::fromLatin1(WebAPI::Path::updateAppVersion);
    call.body = WebAPI::jsonBody(QJsonObject{{QStringLiteral("version"), QStringLiteral("1.2.3")}, {QStringLiteral("build"), 7}});
    const Outcome outcome = sendAndWait(call);

    ASSERT_TRUE(outcome.response);
    EXPECT_TRUE(outcome.response->ok());
    EXPECT_EQ(outcome.response->body, QByteArray("{\"ok\":true}"));
    ASSERT_EQ(fake.server.requestCount(), 1);
    const RecordedRequest r = fake.server.requests().first();
    EXPECT_EQ(r.method, QByteArray("POST"));
    EXPECT_EQ(r.path, QByteArray("/api/update-app-version"));
    EXPECT_EQ(r.header("Authorization"), QByteArray("Bearer id-token-1"));
    EXPECT_EQ(r.header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(r.body, QByteArray(R"({"build":7,"version":"1.2.3"})"));
    // One send asks for the token once.
    EXPECT_EQ(auth->tokenRequests, 1);
}

TEST(WebAPISend, TwoMultipartPostsCarryDifferentBoundaries)
{
    WebAPIOnFake fake;
    FakeAuthClient::install();
    fake.server.route("POST", "/api/chat/ocr", FakeResponse::json("{}"));
    for (int i = 0; i < 2; ++i) {
        WebAPI::Call call;
        call.path = QString::fromLatin1(WebAPI::Path::chatOCR);
        // No boundary is passed here, unlike in the exact-bytes test, so each body gets a new one.
        call.body = WebAPI::multipartBody({{"file", "PNG", QStringLiteral("screenshot.png"), "image/png"}});
        ASSERT_TRUE(sendAndWait(call).response);
    }
    const auto requests = fake.server.requests();
    ASSERT_EQ(requests.size(), 2);
    QList<QByteArray> boundaries;
    for (const RecordedRequest& r : requests) {
        const QByteArray type = r.header("Content-Type");
        ASSERT_TRUE(type.startsWith("multipart/form-data; boundary=Boundary-")) << type.toStdString();
        // The boundary is read from the header and then looked for in the body, because a receiver
        // can split the parts only if the two agree. The first '=' in the header is the one after
        // "boundary".
        const QByteArray boundary = type.mid(type.indexOf('=') + 1);
        EXPECT_TRUE(r.body.startsWith("--" + boundary + "\r\n"));
        EXPECT_TRUE(r.body.endsWith("\r\n--" + boundary + "--\r\n"));
        boundaries << boundary;
    }
    EXPECT_NE(boundaries[0], boundaries[1]);
}

// Each case stops the call at a different point before the network. The user is checked before the
// token: the signed-out case has a token ready and still ends in noUser.
TEST(WebAPISend, NothingIsSentWithoutUserOrToken)
{
    struct Case {
        const char* name;
        bool installClient;
        bool signedIn;
        std::optional<QString> token;
        std::optional<AuthError> error;
        WebAPI::NotSent expected;
    };
    // An empty token counts as no token, since it would otherwise give a bare "Bearer " header. A
    // failed token request is told apart from a missing token, and its description is passed on.
    const QList<Case> cases = {
        {"no client installed", false, false, std::nullopt, std::nullopt, WebAPI::NotSent::noUser},
        {"signed out", true, false, QStringLiteral("t"), std::nullopt, WebAPI::NotSent::noUser},
        {"token request fails", true, true, std::nullopt, AuthError{QStringLiteral("Auth"), 17, QStringLiteral("expired")},
         WebAPI::NotSent::tokenError},
        {"no token", true, true, std::nullopt, std::nullopt, WebAPI::NotSent::noToken},
        {"empty token", true, true, QString(), std::nullopt, WebAPI::NotSent::noToken},
    };
    WebAPIOnFake fake;
    for (const Case& c : cases) {
        // Removes the client of the previous case, so that the case without one really has none.
        HostedAuthClient::install(nullptr);
        if (c.installClient) {
            auto auth = FakeAuthClient::install(c.signedIn ? std::optional<AuthUser>(AuthUser{QStringLiteral("u"), {}}) : std::nullopt, c.token);
            auth->tokenError = c.error;
        }
        WebAPI::Call call;
        call.path = QString::fromLatin1(WebAPI::Path::trackAppMetric);
        call.body = WebAPI::jsonBody({});
        const Outcome outcome = sendAndWait(call);
        EXPECT_FALSE(outcome.response) << c.name;
        ASSERT_TRUE(outcome.notSent) << c.name;
        EXPECT_EQ(*outcome.notSent, c.expected) << c.name;
        if (c.error) {
            EXPECT_EQ(outcome.description, QStringLiteral("expired"));
        }
    }
    // Checked once after the loop, so a request from any of the cases would show.
    EXPECT_EQ(fake.server.requestCount(), 0);
}

TEST(WebAPISend, InvalidAddressSendsNothing)
{
    // A signed-in user with a token is present, which leaves the address as the one thing that can
    // stop the call.
    FakeAuthClient::install();
    qputenv("ORBIQUELL_WEB_API_BASE", "no address at all");
    WebAPI::Call call;
    call.path = QString::fromLatin1(WebAPI::Path::updateAppVersion);
    const Outcome outcome = sendAndWait(call);
    qunsetenv("ORBIQUELL_WEB_API_BASE");
    ASSERT_TRUE(outcome.notSent);
    EXPECT_EQ(*outcome.notSent, WebAPI::NotSent::invalidAddress);
}

TEST(WebAPISend, CatalogueGetGoesWithoutTokenEvenWhenSignedOut)
{
    WebAPIOnFake fake;
    auto auth = FakeAuthClient::install(std::nullopt);
    fake.server.route("GET", "/api/available-models", FakeResponse::json("{\"models\":[]}"));
    WebAPI::Call call;
    call.method = "GET";
    call.path = QString::fromLatin1(WebAPI::Path::availableModels);
    // The list of models is readable without an account, so neither a missing user nor a missing
    // token may block it. The fake counts token requests, and 0 below shows the client was not
    // even asked.
    call.authenticated = false;
    call.timeoutMs = WebAPI::shortTimeoutMs;
    const Outcome outcome = sendAndWait(call);
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->status, 200);
    ASSERT_EQ(fake.server.requestCount(), 1);
    EXPECT_TRUE(fake.server.requests().first().header("Authorization").isEmpty());
    EXPECT_EQ(auth->tokenRequests, 0);
}

TEST(WebAPISend, GoneContextStopsTheCallBeforeItIsSent)
{
    WebAPIOnFake fake;
    FakeAuthClient::install();
    bool called = false;
    auto* context = new QObject;
    WebAPI::Call call;
    call.path = QString::fromLatin1(WebAPI::Path::trackLocalUsage);
    // Both callbacks set the flag, because a vanished context must silence the failure report as
    // well as the reply.
    WebAPI::send(call, context, [&](QNetworkReply*) { called = true; }, [&](WebAPI::NotSent, const QString&) { called = true; });
    delete context;  // before the token arrives
    // Two passes let the token delivery run, and then anything that delivery has queued.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
    // Waits 300 ms for a request that must not come; a plain count taken at once could be too
    // early.
    EXPECT_FALSE(fake.server.waitForRequests(1, 300));
}

TEST(WebAPIResponse, StatusesAndTransportFailuresAreTold)
{
    WebAPIOnFake fake;
    FakeAuthClient::install();
    // Five bytes of the body are sent and then the connection drops. The status line has arrived
    // by then, so the response holds both status 200 and a transport error.
    FakeResponse cut = FakeResponse::json("{\"partial\":\"reply that never ends\"}");
    cut.cutAfterBytes = 5;
    // A server that takes the request and does not answer. The 300 ms limit of its case ends the
    // call, leaving no status at all.
    FakeResponse stall;
    stall.stall = true;
    fake.server.route("POST", "/ok", FakeResponse::json("{}", 201));
    fake.server.route("POST", "/refused", FakeResponse::text("limit", 402));
    fake.server.route("POST", "/bad", FakeResponse::text("bad request", 400));
    fake.server.route("POST", "/broken", FakeResponse::text("oops", 500));
    fake.server.route("POST", "/cut", cut);
    fake.server.route("POST", "/stall", stall);

    struct Case {
        const char* path;
        int timeoutMs;
        std::optional<int> status;
        bool transportError;
        QByteArray body;
    };
    // Refusals such as 402 and 500 are answers, not transport failures, although Qt reports them
    // as errors on the reply. Their body must stay readable, because it can hold the service's
    // explanation.
    const QList<Case> cases = {
        {"/ok", 60000, 201, false, "{}"},
        {"/refused", 60000, 402, false, "limit"},
        {"/bad", 60000, 400, false, "bad request"},
        {"/broken", 60000, 500, false, "oops"},
        {"/cut", 60000, 200, true, {}},
        {"/stall", 300, std::nullopt, true, {}},
    };
    for (const Case& c : cases) {
        WebAPI::Call call;
        call.path = QString::fromLatin1(c.path);
        call.timeoutMs = c.timeoutMs;
        const Outcome outcome = sendAndWait(call);
        ASSERT_TRUE(outcome.response) << c.path;
        EXPECT_EQ(outcome.response->status, c.status) << c.path;
        EXPECT_EQ(outcome.response->transportError.has_value(), c.transportError) << c.path;
        // After a transport error the body may be cut short, so its content is not compared.
        if (!c.transportError) {
            EXPECT_EQ(outcome.response->body, c.body) << c.path;
        }
        // Succeeds for 201 as well as 200-style answers, but not for the cut reply, whose status
        // alone would look fine. The view makes this a comparison of text and not of pointers.
        EXPECT_EQ(outcome.response->ok(), c.path == QByteArrayView("/ok")) << c.path;
    }
    // Releases the stalled connection before the test moves on to an address without a server.
    fake.server.closeConnections();

    // A server that is not there at all.
    qputenv("ORBIQUELL_WEB_API_BASE", "http://127.0.0.1:1");
    WebAPI::Call call;
    call.path = QStringLiteral("/api/track-local-usage");
    const Outcome refused = sendAndWait(call);
    // The call was attempted, so it ends as a response with a transport error and not as notSent.
    ASSERT_TRUE(refused.response);
    EXPECT_FALSE(refused.response->status);
    EXPECT_TRUE(refused.response->transportError);
}

TEST(WebAPISend, TokenNeverFollowsARedirectToAnotherOrigin)
{
    WebAPIOnFake fake;
    FakeHttpServer elsewhere;
    FakeAuthClient::install();
    // The other server would answer with success, so a followed redirect would show up both as an
    // ok response and in its request count.
    elsewhere.route("POST", "/collect", FakeResponse::json("{}"));
    FakeResponse away = FakeResponse::text("", 307);
    away.headers = {{"Location", elsewhere.baseUrl().toUtf8() + "/collect"}};
    // A relative Location stays on the same origin. Such a redirect is followed, and status 307
    // keeps it a POST.
    FakeResponse sameOrigin = FakeResponse::text("", 307);
    sameOrigin.headers = {{"Location", "/api/moved"}};
    fake.server.route("POST", "/api/away", away);
    fake.server.route("POST", "/api/same", sameOrigin);
    fake.server.route("POST", "/api/moved", FakeResponse::json("{\"moved\":true}"));

    WebAPI::Call call;
    call.path = QStringLiteral("/api/away");
    call.body = WebAPI::jsonBody({});
    const Outcome refused = sendAndWait(call);
    ASSERT_TRUE(refused.response);
    EXPECT_FALSE(refused.response->ok());
    EXPECT_EQ(elsewhere.requestCount(), 0);

    call.path = QStringLiteral("/api/same");
    const Outcome moved = sendAndWait(call);
    ASSERT_TRUE(moved.response);
    EXPECT_EQ(moved.response->body, QByteArray("{\"moved\":true}"));
    const auto forwarded = fake.server.requests("/api/moved");
    ASSERT_EQ(forwarded.size(), 1);
    // Within the same origin the token has to go along, or the moved address would see an
    // unauthenticated call.
    EXPECT_EQ(forwarded.first().header("Authorization"), QByteArray("Bearer id-token-1"));
}
