/*
 * Runs chats through the shared ProxyService against a loopback HTTP server and checks the pieces
 * delivered, the single completion and the bytes sent. The ProxyChat fixture installs a fake
 * sign-in, points the web address at its own server and waits for a selected model; a test then
 * adds a route for /api/chat and starts a chat, whose callbacks fill a shared ChatOutcome while
 * the event loop runs. Further tests call the body builders directly, or drive
 * ProxyStreamingRequest without the service to use a short time-out and a refused connection.
 */
#include "FakeAuthClient.h"
#include "NetworkTestSupport.h"
#include "services/ModelService.h"
#include "services/ProxyService.h"
#include "services/ProxyStreamingRequest.h"
#include "services/ReplyBounds.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The conversation ends with the user's new message, as startChat expects, and its quotes show
// that the text is escaped when it becomes JSON.
const ChatMessageList kConversation{
    {{"role", "user"}, {"content", "What is 2+2?"}},
    {{"role", "assistant"}, {"content", "4"}},
    {{"role", "user"}, {"content", "And \"3+3\"?"}},
};

// Serves a catalogue with `modelId` and waits until the model service has selected it.
void selectCloudModel(FakeHttpServer& server, const QString& modelId = "gpt-test")
{
    server.route("GET", "/api/available-models", FakeResponse::json(NetTest::catalogueBody({modelId})));
    ModelService& models = ModelService::shared();
    // A fatal failure here only returns from this helper, but as it happens during SetUp,
    // googletest then skips the test body.
    ASSERT_TRUE(NetTest::waitFor([&] { return models.selectedModel().has_value(); }));
}

// The error is empty both before the end and after a success, so completions must be read with it.
// It is a counter rather than a flag so that a second completion shows up.
struct ChatOutcome {
    QStringList pieces;
    OptionalErrorType error;
    int completions = 0;
};

// Returns at once, while the reply is still to come. Both callbacks share ownership of the
// outcome, so one that runs after the test has given up waiting still writes to a live object.
std::shared_ptr<ChatOutcome> startChat(const std::optional<QString>& imagePath = std::nullopt, const ChatMessageList& messages = kConversation)
{
    auto outcome = std::make_shared<ChatOutcome>();
    // The newest text is passed twice, as the last message and as an argument of its own.
    // SendsTheConversationAsJsonWithTheToken relies on this to show that it is sent only once.
    ProxyService::shared().sendChatMessage(
        messages, messages.isEmpty() ? QString() : messages.last().value("content"), imagePath,
        [outcome](const QString& piece) { outcome->pieces.append(piece); },
        [outcome](OptionalErrorType error) {
            outcome->error = error;
            ++outcome->completions;
        });
    return outcome;
}

// Runs one chat to its end. If no completion comes in time, the test is marked as failed and the
// outcome is returned with completions at 0. The result is a copy, so callbacks after the settling
// time no longer change it.
ChatOutcome chat(const std::optional<QString>& imagePath = std::nullopt)
{
    const auto outcome = startChat(imagePath);
    EXPECT_TRUE(NetTest::waitFor([&] { return outcome->completions > 0; }));
    NetTest::settle();  // nothing more may arrive
    return *outcome;
}

class ProxyChat : public ::testing::Test {
protected:
    void SetUp() override
    {
        auth = FakeAuthClient::install();
        // Each test has its own server, so the address, which is kept in the process environment,
        // must be set again before anything is requested from it.
        NetTest::useWebAPI(server);
        selectCloudModel(server);
    }
    std::shared_ptr<FakeAuthClient> auth;
    FakeHttpServer server;
};

struct StreamCase {
    const char* name;
    QList<QByteArray> chunks;  // sent as separate network chunks
    QStringList pieces;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class ProxyChatStream : public ProxyChat, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(ProxyChatStream, PiecesInOrderThenOneSuccess)
{
    FakeResponse reply;
    reply.headers = {{"Content-Type", "application/x-ndjson"}};
    reply.chunks = GetParam().chunks;
    // The pause keeps neighbouring chunks from reaching the client in one read, which would hide
    // the split a case is about.
    reply.chunkDelayMs = 30;
    server.route("POST", "/api/chat", reply);
    const ChatOutcome outcome = chat();
    EXPECT_EQ(outcome.pieces, GetParam().pieces);
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_EQ(outcome.completions, 1);
    // A finished request must also leave the service's list, or ended chats would still count as
    // active.
    EXPECT_TRUE(ProxyService::shared().activeRequests().isEmpty());
}

// In characterSplitBetweenChunks a three-byte UTF-8 character is cut after its second byte.
// Decoding each chunk by itself would spoil it, so bytes have to be joined into a line before they
// become text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyChatStream,
    ::testing::Values(
        StreamCase{"lineSplitAcrossChunks", {R"({"content":"Hel)", "lo\"}\n"}, {"Hello"}},
        StreamCase{"threeLinesInOneChunk", {"{\"content\":\"a\"}\n{\"content\":\"b\"}\n{\"content\":\"c\"}\n"}, {"a", "b", "c"}},
        StreamCase{"crlfLines", {"{\"content\":\"a\"}\r\n{\"content\":\"b\"}\r", "\n"}, {"a", "b"}},
        StreamCase{"lastLineWithoutLineFeed", {"{\"content\":\"a\"}\n", "{\"content\":\"end\"}"}, {"a", "end"}},
        StreamCase{"malformedLinesSkipped",
                   {"not json\n", "{\"content\":5}\n", "[1]\n", "\n", "{\"other\":\"x\"}\n", "{\"content\":\"ok\"}\n", "data: {\"content\":\"y\"}\n"},
                   {"ok"}},
        StreamCase{"emptyContentIsDelivered", {"{\"content\":\"\"}\n"}, {""}},
        StreamCase{"characterSplitBetweenChunks", {"{\"content\":\"\xe2\x88", "\xab\"}\n"}, {QString::fromUtf8("\xe2\x88\xab")}},
        StreamCase{"noLinesAtAll", {"\n"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct HostileCase {
    const char* name;
    QByteArray endlessChunk;
    // This is 0 where no line of permitted length is ever completed, so nothing may be handed out.
    qsizetype deliveredAtMost;  // characters handed out before the cut
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class ProxyChatHostile : public ProxyChat, public ::testing::WithParamInterface<HostileCase> {
protected:
    // Starts a chat whose reply is the case's endless body.
    std::shared_ptr<ChatOutcome> startEndlessChat()
    {
        FakeResponse reply;
        reply.headers = {{"Content-Type", "application/x-ndjson"}};
        reply.endlessChunk = GetParam().endlessChunk;
        server.route("POST", "/api/chat", reply);
        return startChat();
    }

    // The reply was cut at its bound: it ended once, as an API error, with no more text than the
    // bound lets through.
    static void expectCutAtTheBound(const ChatOutcome& outcome)
    {
        EXPECT_EQ(outcome.error, ErrorType::apiError);
        EXPECT_EQ(outcome.completions, 1);
        // An upper limit is checked rather than an exact count, because text is handed out in
        // pieces and the cut need not fall exactly on the bound.
        EXPECT_LE(outcome.pieces.join(QString()).size(), GetParam().deliveredAtMost);
        EXPECT_TRUE(ProxyService::shared().activeRequests().isEmpty());
    }
};

// A reply that never ends, or a line that never ends, is cut at its bound and fails once.
TEST_P(ProxyChatHostile, EndsAtTheBoundAsAnApiError)
{
    const auto outcome = startEndlessChat();
    ASSERT_TRUE(NetTest::waitFor([&] { return outcome->completions > 0; }, 20000));
    NetTest::settle();
    expectCutAtTheBound(*outcome);
}

// While the app is busy and reads nothing, a peer that never stops sending gets no further than
// the transfer buffers take; once the app reads again, the reply still ends at its bound, once.
TEST_P(ProxyChatHostile, HoldsThePeerBackWhileTheAppIsBusy)
{
    // The server has already sent the catalogue during SetUp. Waiting until the counter passes
    // this value makes sure the endless reply has begun before the app goes busy; otherwise the
    // measurement could pass with nothing being sent.
    const qint64 catalogue = server.bodyBytesSent();
    const auto outcome = startEndlessChat();
    ASSERT_TRUE(NetTest::waitFor([&] { return server.bodyBytesSent() > catalogue; }));

    // While the app is busy the peer is held back.
    constexpr qint64 heldBackAtMost = qint64(64) << 20;
    // The helper sleeps on this thread, so no events run and the reply is not read. It returns the
    // growth since its own start and stops early once that exceeds the 64 MiB limit, so a result
    // above the limit means the peer was not held back.
    EXPECT_LE(NetTest::bodyBytesSentWhileBusy(server, heldBackAtMost), heldBackAtMost);

    ASSERT_TRUE(NetTest::waitFor([&] { return outcome->completions > 0; }, 20000));
    NetTest::settle();
    expectCutAtTheBound(*outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyChatHostile,
    ::testing::Values(
        HostileCase{"endlessContentLines",
                    [] {
                        // Each line takes 12 + 1000 + 3 = 1015 bytes, so a chunk has 64,960 bytes
                        // and carries 64,000 characters of content. The lines stay short, and it
                        // is their total that grows without end.
                        QByteArray lines;
                        for (int i = 0; i < 64; ++i)
                            lines += "{\"content\":\"" + QByteArray(1000, 'x') + "\"}\n";
                        return lines;
                    }(),
                    ReplyBounds::maxReplyCharacters},
        HostileCase{"oneEndlessLine", "{\"content\":\"" + QByteArray(64 * 1024, 'y'), 0},
        HostileCase{"oneLinePastTheBound",
                    "{\"content\":\"" + QByteArray(ReplyBounds::maxStreamLineBytes, 'z') + "\"}\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct StatusCase {
    int status;
    OptionalErrorType error;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.status; }

class ProxyChatStatus : public ProxyChat, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ProxyChatStatus, MapsTheStatusWhenTheHeadersArrive)
{
    FakeResponse reply;
    reply.status = GetParam().status;
    reply.chunks = {"{\"content\":\"a\"}\n", "{\"content\":\"b\"}\n"};
    reply.chunkDelayMs = 30;
    server.route("POST", "/api/chat", reply);
    const ChatOutcome outcome = chat();
    EXPECT_EQ(outcome.error, GetParam().error);
    EXPECT_EQ(outcome.completions, 1);
    // The body holds valid content lines whatever the status, so an empty list shows that an error
    // status keeps them from being delivered.
    if (GetParam().error)
        EXPECT_TRUE(outcome.pieces.isEmpty());
    else
        EXPECT_EQ(outcome.pieces, (QStringList{"a", "b"}));
    EXPECT_TRUE(ProxyService::shared().activeRequests().isEmpty());
}

// The 201 case shows that success means exactly 200, not the whole 2xx range.
INSTANTIATE_TEST_SUITE_P(Statuses, ProxyChatStatus,
                         ::testing::Values(StatusCase{200, std::nullopt}, StatusCase{201, ErrorType::apiError},
                                           StatusCase{401, ErrorType::authError}, StatusCase{402, ErrorType::usageLimit},
                                           StatusCase{403, ErrorType::authError}, StatusCase{429, ErrorType::apiError},
                                           StatusCase{500, ErrorType::apiError}),
                         [](const auto& info) { return std::to_string(info.param.status); });

TEST_F(ProxyChat, SendsTheConversationAsJsonWithTheToken)
{
    server.route("POST", "/api/chat", FakeResponse::text("{\"content\":\"ok\"}\n"));
    QTemporaryDir dir;
    const ChatOutcome outcome = chat(dir.filePath("gone.png"));  // unreadable image: JSON form, no error
    EXPECT_EQ(outcome.error, std::nullopt);

    // If nothing was recorded, value(0) gives a default request, so the checks below fail instead
    // of reading past the end of the list.
    const RecordedRequest request = server.requests("/api/chat").value(0);
    EXPECT_EQ(request.header("Authorization"), "Bearer id-token-1");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // The exact count makes sure no further member is sent, such as a separate copy of the new
    // text.
    EXPECT_EQ(body.size(), 3);
    EXPECT_EQ(body.value("stream"), QJsonValue(true));
    EXPECT_EQ(body.value("model").toString(), "gpt-test");
    const QJsonArray messages = body.value("messages").toArray();
    ASSERT_EQ(messages.size(), 3);  // the new message once, last
    EXPECT_EQ(messages.last().toObject(), (QJsonObject{{"role", "user"}, {"content", "And \"3+3\"?"}}));
    EXPECT_EQ(messages.first().toObject(), (QJsonObject{{"role", "user"}, {"content", "What is 2+2?"}}));
}

TEST(ChatBodies, MultipartBytesExactly)
{
    const ChatMessageList messages{{{"role", "user"}, {"content", "hi"}}};
    // The image bytes start with a zero, so their length is given explicitly; as a plain C string
    // they would be empty. The zero, the 0xff and the line break must all come through unchanged.
    const WebAPI::Body body = chatMultipartBody(messages, "m-1", "photo.JPG", QByteArray("\x00\xff\r\n", 4), "Boundary-B");
    EXPECT_EQ(body.contentType, "multipart/form-data; boundary=Boundary-B");
    // The keys of the message come out sorted, content before role, although the list above names
    // role first. The raw image bytes are followed by a line break that belongs to the closing
    // boundary and not to the image.
    const QByteArray expected = QByteArray(
        "--Boundary-B\r\n"
        "Content-Disposition: form-data; name=\"messages\"\r\n"
        "Content-Type: application/json\r\n\r\n"
        "[{\"content\":\"hi\",\"role\":\"user\"}]\r\n"
        "--Boundary-B\r\n"
        "Content-Disposition: form-data; name=\"model\"\r\n\r\n"
        "m-1\r\n"
        "--Boundary-B\r\n"
        "Content-Disposition: form-data; name=\"stream\"\r\n\r\n"
        "true\r\n"
        "--Boundary-B\r\n"
        "Content-Disposition: form-data; name=\"image\"; filename=\"photo.JPG\"\r\n"
        "Content-Type: image/JPG\r\n\r\n")
        + QByteArray("\x00\xff\r\n", 4) + "\r\n--Boundary-B--\r\n";
    EXPECT_EQ(body.bytes, expected);
}

// The type is the last non-empty piece of the name between dots, with its case kept: "a.jpeg."
// gives "jpeg", and "picture" has no dot, so the whole name is used. Names without any such piece,
// "..." and "", fall back to png.
TEST(ChatBodies, ImageTypeFromTheLastPieceOfTheName)
{
    const QList<QPair<QString, QByteArray>> cases{
        {"photo.JPG", "image/JPG"}, {"scan.tar.png", "image/png"}, {"picture", "image/picture"},
        {"...", "image/png"},       {"", "image/png"},             {"a.jpeg.", "image/jpeg"},
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ(imageContentType(name), type) << name.toStdString();
}

TEST_F(ProxyChat, ImageGoesAsMultipartWithASafeFileName)
{
    server.route("POST", "/api/chat", FakeResponse::text("{\"content\":\"seen\"}"));
    QTemporaryDir dir;
    // A Linux file name may hold quotes and line breaks; neither may reach the header as such.
    const QString path = dir.filePath("a\"b\r\nX-Injected: 1.png");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("PNGDATA");
    file.close();

    const ChatOutcome outcome = chat(path);
    EXPECT_EQ(outcome.pieces, QStringList{"seen"});
    const RecordedRequest request = server.requests("/api/chat").value(0);
    const QByteArray contentType = request.header("Content-Type");
    ASSERT_TRUE(contentType.startsWith("multipart/form-data; boundary=Boundary-"));
    // The boundary is not known beforehand, so it is read from the header and used below to build
    // the expected body. A match then also proves that header and body use the same boundary.
    const QString boundary = QString::fromUtf8(contentType.mid(contentType.indexOf('=') + 1));
    // The prefix "Boundary-" has 9 characters; the 36 after it may hold no lower-case letters.
    EXPECT_EQ(boundary.size(), 9 + 36);
    EXPECT_EQ(boundary.mid(9), boundary.mid(9).toUpper());
    EXPECT_EQ(request.body, chatMultipartBody(kConversation, "gpt-test", "a\"b\r\nX-Injected: 1.png", "PNGDATA", boundary).bytes);
    // The comparison above has chatMultipartBody on its expected side, so it could not notice
    // missing escapes. Here the written-out bytes show the quote as %22, the carriage return as
    // %0D and the line feed as %0A, which keeps the file name inside its header line.
    EXPECT_TRUE(request.body.contains("name=\"image\"; filename=\"a%22b%0D%0AX-Injected: 1.png\"\r\nContent-Type: image/png\r\n"));
}

TEST_F(ProxyChat, TwoMessagesRunIndependently)
{
    server.route("POST", "/api/chat", [](const RecordedRequest& request) {
        FakeResponse reply;
        const QByteArray tag = request.body.contains("first") ? "one" : "two";
        reply.chunks = {"{\"content\":\"" + tag + "-1\"}\n", "{\"content\":\"" + tag + "-2\"}\n"};
        // The pause keeps each reply open for a while, so that both requests can be seen active
        // together.
        reply.chunkDelayMs = 40;
        return reply;
    });
    const auto first = startChat(std::nullopt, {{{"role", "user"}, {"content", "first"}}});
    const auto second = startChat(std::nullopt, {{{"role", "user"}, {"content", "second"}}});
    // Seeing two active requests at one moment proves that the chats overlap; without this check,
    // running them one after the other would pass too.
    ASSERT_TRUE(NetTest::waitFor([&] { return ProxyService::shared().activeRequests().size() == 2; }));
    ASSERT_TRUE(NetTest::waitFor([&] { return first->completions && second->completions; }));
    EXPECT_EQ(first->pieces, (QStringList{"one-1", "one-2"}));
    EXPECT_EQ(second->pieces, (QStringList{"two-1", "two-2"}));
    EXPECT_TRUE(ProxyService::shared().activeRequests().isEmpty());
}

TEST_F(ProxyChat, TransportFailureAfterPiecesIsAnApiError)
{
    FakeResponse reply = FakeResponse::text("{\"content\":\"partial\"}\n{\"content\":\"never compl");
    // The first line takes 22 bytes, so a cut after 40 body bytes leaves 18 bytes of the second,
    // up to "never ". That unfinished rest must not be delivered as a piece.
    reply.cutAfterBytes = 40;
    server.route("POST", "/api/chat", reply);
    const ChatOutcome outcome = chat();
    EXPECT_EQ(outcome.pieces, QStringList{"partial"});  // kept: the chat decides what to show
    EXPECT_EQ(outcome.error, ErrorType::apiError);
    EXPECT_EQ(outcome.completions, 1);
}

struct NotSentCase {
    const char* name;
    // Runs after the fixture's SetUp, so each case breaks one thing in a setup that otherwise
    // works.
    std::function<void(FakeAuthClient&)> setUp;
    ErrorType error;
};

void PrintTo(const NotSentCase& c, std::ostream* os) { *os << c.name; }

class ProxyChatNotSent : public ProxyChat, public ::testing::WithParamInterface<NotSentCase> {};

TEST_P(ProxyChatNotSent, NeverReachesTheNetwork)
{
    server.clearRequests();
    GetParam().setUp(*auth);
    const ChatOutcome outcome = chat();
    EXPECT_EQ(outcome.error, GetParam().error);
    // A chat that is never sent must still report its end once, or its caller would wait forever.
    EXPECT_EQ(outcome.completions, 1);
    EXPECT_TRUE(server.requests("/api/chat").isEmpty());
}

// The last two cases change state that outlives the test, the shared model service and the
// environment. The next ProxyChat SetUp sets the address again and waits for a selected model.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyChatNotSent,
    ::testing::Values(
        NotSentCase{"noSignedInUser", [](FakeAuthClient& a) { a.user.reset(); }, ErrorType::authError},
        NotSentCase{"tokenRequestFails",
                    [](FakeAuthClient& a) { a.tokenError = AuthError{"auth", 17, "token expired"}; }, ErrorType::authError},
        NotSentCase{"noToken", [](FakeAuthClient& a) { a.token.reset(); }, ErrorType::authError},
        NotSentCase{"noSelectedModel", [](FakeAuthClient&) { ModelService::shared().setSelectedModel(std::nullopt); },
                    ErrorType::apiError},
        NotSentCase{"invalidAddress", [](FakeAuthClient&) { qputenv("ORBIQUELL_WEB_API_BASE", "no address"); },
                    ErrorType::apiError}),
    [](const auto& info) { return std::string(info.param.name); });

// The chat request's own time-out is the conventions' 60 s; a request built with a short one
// shows what happens when a server stops sending.
TEST(ProxyStreamingRequest, StalledServerTimesOutWithOneFailure)
{
    FakeHttpServer server;
    FakeResponse reply;
    reply.chunks = {"{\"content\":\"first\"}\n", "{\"content\":\"late\"}\n"};
    // This is far longer than the 400 ms time-out set below, so the request ends in the gap after
    // "first" and "late" is never delivered.
    reply.chunkDelayMs = 5000;
    server.route("POST", "/api/chat", reply);
    FakeResponse silent;
    silent.body = "{\"content\":\"announced, never sent\"}\n";
    silent.stallAfterHeaders = true;
    server.route("POST", "/silent", silent);

    for (const char* path : {"/api/chat", "/silent"}) {
        QNetworkRequest request(QUrl(server.baseUrl() + path));
        // Qt counts this time from the last progress of the transfer, so it limits silence and not
        // the total length of a reply.
        request.setTransferTimeout(400);
        QStringList pieces;
        QList<bool> ends;
        auto* streaming = new ProxyStreamingRequest(
            WebAPI::start("POST", request, WebAPI::jsonBody({})), [&](const QString& p) { pieces.append(p); },
            [&](bool ok) { ends.append(ok); });
        ASSERT_TRUE(NetTest::waitFor([&] { return !ends.isEmpty(); }, 20000)) << path;
        NetTest::settle(200);
        EXPECT_EQ(ends, QList<bool>{false}) << path;
        EXPECT_EQ(pieces, QString(path) == "/silent" ? QStringList{} : QStringList{"first"}) << path;
        EXPECT_TRUE(streaming->hasEnded());
        // A time-out is not an error status, so no error type is set and the false passed to the
        // end callback is the only sign of failure. ProxyService reports such a transport failure
        // as an apiError, as TransportFailureAfterPiecesIsAnApiError shows.
        EXPECT_EQ(streaming->errorType(), std::nullopt);
        // The callbacks refer to locals of this loop pass, so the request has to go before they
        // do.
        delete streaming;
    }
    server.closeConnections();
}

TEST(ProxyStreamingRequest, RefusedConnectionFailsOnce)
{
    QList<bool> ends;
    // The port belonged to a server that has already shut down, so the connection fails before any
    // status or header arrives, and the end must still be reported exactly once.
    auto* streaming = new ProxyStreamingRequest(
        WebAPI::start("POST", QNetworkRequest(QUrl(NetTest::refusedAddress() + "/api/chat")), WebAPI::jsonBody({})),
        [](const QString&) {}, [&](bool ok) { ends.append(ok); });
    ASSERT_TRUE(NetTest::waitFor([&] { return !ends.isEmpty(); }));
    NetTest::settle();
    EXPECT_EQ(ends, QList<bool>{false});
    delete streaming;
}

}  // namespace
