/*
 * Checks how LocalLLMService talks to an Ollama server: the prompt it builds, the requests it
 * sends, and how it turns replies, oversized bodies and lost connections into callbacks. Most
 * tests start a FakeHttpServer, point the service at it with NetTest::useOllama, route a reply and
 * wait on the event loop until the callback has run. That address has to be set before the call
 * under test. Many cases are tables run as parameterised tests. A recurring concern is that a call
 * ends exactly once, so tests keep the loop running a little after the first completion to catch a
 * second.
 */
#include "NetworkTestSupport.h"
#include "StderrCapture.h"
#include "platform/DebugLog.h"
#include "services/LocalLLMService.h"
#include "services/ReplyBounds.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Lets a case write its messages as nested braces; an entry may leave out role or content, which
// is how the defaults are tested.
ChatMessageList conversation(std::initializer_list<QMap<QString, QString>> entries) { return ChatMessageList(entries); }

struct PromptCase {
    const char* name;
    ChatMessageList messages;
    QString prompt;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it, a failing case would be printed as raw bytes.
void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }

class OllamaPromptTest : public ::testing::TestWithParam<PromptCase> {};

// Entries are joined by a newline with none at the end, an absent role becomes user, and line
// breaks inside the content are passed through unescaped.
TEST_P(OllamaPromptTest, OneRoleLinePerEntry)
{
    EXPECT_EQ(ollamaPrompt(GetParam().messages), GetParam().prompt);
}

// The lambda at the end makes the case name part of the test name, so names must be unique within
// the suite and consist of letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Cases, OllamaPromptTest,
    ::testing::Values(
        PromptCase{"empty", {}, ""},
        PromptCase{"userAndAssistant",
                   conversation({{{"role", "user"}, {"content", "a"}}, {{"role", "assistant"}, {"content", "b"}}}),
                   "user: a\nassistant: b"},
        PromptCase{"missingRoleIsUser", conversation({{{"content", "x"}}}), "user: x"},
        PromptCase{"missingContentIsEmpty", conversation({{{"role", "assistant"}}}), "assistant: "},
        PromptCase{"multiLineContentKept", conversation({{{"role", "user"}, {"content", "l1\nl2"}}}), "user: l1\nl2"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Outcome {
    QStringList chunks;
    // Stays empty until the completion runs, so waiting for a value works for failures too.
    std::optional<bool> success;
    // Counted because a second completion with the same result would leave success unchanged and
    // go unnoticed.
    int completions = 0;
};

// Returns while the request is still under way. Both callbacks share ownership of the outcome, so
// one that arrives after the caller has stopped waiting still writes to live memory.
std::shared_ptr<Outcome> startSending(const ChatMessageList& messages, const std::optional<QString>& imagePath = std::nullopt)
{
    auto outcome = std::make_shared<Outcome>();
    LocalLLMService::shared().sendMessage(
        "llama3", messages, imagePath, [outcome](const QString& piece) { outcome->chunks.append(piece); },
        [outcome](bool ok) {
            outcome->success = ok;
            ++outcome->completions;
        });
    return outcome;
}

Outcome send(const ChatMessageList& messages, const std::optional<QString>& imagePath = std::nullopt)
{
    const auto outcome = startSending(messages, imagePath);
    EXPECT_TRUE(NetTest::waitFor([&] { return outcome->success.has_value(); }));
    // Gives a late chunk or a second completion time to show up before the outcome is copied.
    NetTest::settle(50);
    return *outcome;
}

// An endless body: the start of an answer that never closes.
FakeResponse endlessAnswer()
{
    FakeResponse r;
    // Neither the quote nor the brace is closed after the 64 KiB of text, so whatever has arrived
    // when the service gives up cannot be parsed as an answer.
    r.endlessChunk = "{\"response\":\"" + QByteArray(64 * 1024, 'a');
    return r;
}

struct GenerateCase {
    const char* name;
    FakeResponse reply;
    QStringList chunks;
    bool success;
};

void PrintTo(const GenerateCase& c, std::ostream* os) { *os << c.name; }

class OllamaGenerateReplyTest : public ::testing::TestWithParam<GenerateCase> {};

// Although the callback takes pieces, the request does not stream, so a good reply arrives as one
// chunk holding the whole text and a failed one as no chunk at all.
TEST_P(OllamaGenerateReplyTest, WholeReplyOnceOrFailure)
{
    FakeHttpServer server;
    NetTest::useOllama(server);
    server.route("POST", "/api/generate", GetParam().reply);
    const Outcome outcome = send(conversation({{{"role", "user"}, {"content", "Hi"}}}));
    EXPECT_EQ(outcome.chunks, GetParam().chunks);
    EXPECT_EQ(outcome.success, GetParam().success);
    EXPECT_EQ(outcome.completions, 1);
}

// Success hangs on a textual response member and not on the HTTP status: a 500 with a response
// succeeds, a 200 with only an error fails. An empty response is still an answer and gives one
// empty chunk. The limit on the text is inclusive, so maxReplyCharacters letters pass and one more
// fails without delivering any.
INSTANTIATE_TEST_SUITE_P(
    Cases, OllamaGenerateReplyTest,
    ::testing::Values(
        GenerateCase{"response", FakeResponse::json(R"({"model":"llama3","response":"Hello there","done":true})"),
                     {"Hello there"}, true},
        GenerateCase{"emptyResponse", FakeResponse::json(R"({"response":""})"), {""}, true},
        GenerateCase{"onlyError", FakeResponse::json(R"({"error":"model 'x' not found"})", 404), {}, false},
        GenerateCase{"onlyErrorWithStatus200", FakeResponse::json(R"({"error":"boom"})"), {}, false},
        GenerateCase{"statusIsNotRead", FakeResponse::json(R"({"response":"still read"})", 500), {"still read"}, true},
        GenerateCase{"responseNull", FakeResponse::json(R"({"response":null})"), {}, false},
        GenerateCase{"responseNotText", FakeResponse::json(R"({"response":42})"), {}, false},
        GenerateCase{"notJson", FakeResponse::text("<html>"), {}, false},
        GenerateCase{"emptyBody", FakeResponse::text(""), {}, false},
        GenerateCase{"cutConnection",
                     [] {
                         FakeResponse r = FakeResponse::json(R"({"response":"Hello there, a long answer"})");
                         // Ten bytes cannot hold the complete object, so the connection ends in
                         // the middle of the reply and the partial text must not be delivered.
                         r.cutAfterBytes = 10;
                         return r;
                     }(),
                     {}, false},
        // A server that never stops, or an answer past the reply bound, fails without the text.
        GenerateCase{"endlessBody", endlessAnswer(), {}, false},
        GenerateCase{"answerPastTheBound",
                     FakeResponse::json("{\"response\":\"" + QByteArray(ReplyBounds::maxReplyCharacters + 1, 'a') + "\"}"),
                     {}, false},
        GenerateCase{"answerAtTheBound",
                     FakeResponse::json("{\"response\":\"" + QByteArray(ReplyBounds::maxReplyCharacters, 'a') + "\"}"),
                     {QString(ReplyBounds::maxReplyCharacters, QLatin1Char('a'))}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The body bound holds to the byte, whether the length is announced or the body comes in chunks;
// a length announced past it fails at once, before any of the body.
TEST(LocalLLMService, BodyBoundHoldsToTheByte)
{
    // Builds a valid reply of exactly size bytes. The head has 28 bytes and the closing quote and
    // brace take 2, so for a size of 100 the padding is 70 and 28 + 70 + 2 = 100. The size goes
    // into a padding member while the answer stays "ok", which keeps the separate limit on reply
    // characters out of this test.
    const auto answer = [](qint64 size) {
        const QByteArray head = R"({"response":"ok","padding":")";
        return head + QByteArray(size - head.size() - 2, 'p') + "\"}";
    };
    // Cuts the body into pieces of 1 MiB, so no length is announced and the service has to count
    // what arrives. The last piece is simply shorter, as mid() stops at the end.
    const auto inChunks = [](const QByteArray& body) {
        FakeResponse r;
        for (qsizetype at = 0; at < body.size(); at += 1 << 20)
            r.chunks.append(body.mid(at, 1 << 20));
        return r;
    };
    // Announces the full length but holds the body back, so a failure can come from the header
    // alone; a service that waited for the bytes would not complete.
    const auto announcedThenStalled = [](const QByteArray& body) {
        FakeResponse r = FakeResponse::json(body);
        r.stallAfterHeaders = true;
        return r;
    };
    struct Case {
        const char* name;
        FakeResponse reply;
        bool success;
    };
    // Each way of sending is tried with the exact bound and with one byte more, which would expose
    // an off-by-one error in either direction.
    const Case cases[] = {
        {"announcedAtTheBound", FakeResponse::json(answer(ReplyBounds::maxBodyBytes)), true},
        {"chunkedAtTheBound", inChunks(answer(ReplyBounds::maxBodyBytes)), true},
        {"chunkedPastTheBound", inChunks(answer(ReplyBounds::maxBodyBytes + 1)), false},
        {"announcedPastTheBound", announcedThenStalled(answer(ReplyBounds::maxBodyBytes + 1)), false},
    };
    FakeHttpServer server;
    NetTest::useOllama(server);
    for (const Case& c : cases) {
        // Replaces the reply of the case before on the same server, so the service address need
        // not be set again.
        server.route("POST", "/api/generate", c.reply);
        const Outcome outcome = send(conversation({{{"content", "x"}}}));
        EXPECT_EQ(outcome.success, c.success) << c.name;
        EXPECT_EQ(outcome.chunks, c.success ? QStringList{"ok"} : QStringList()) << c.name;
        EXPECT_EQ(outcome.completions, 1) << c.name;
    }
}

// While the app is busy and reads nothing, a server that never stops sending gets no further than
// the transfer buffers take; once the app reads again, the reply still fails once, at its bound.
TEST(LocalLLMService, HoldsAnEndlessBodyBackWhileTheAppIsBusy)
{
    // Has to come before anything in the process asks for the debug log, since a setting read
    // earlier would stand; the assertion below reports that situation.
    qputenv("ORBIQUELL_DEBUG_LOG", "1");  // the debug log is where the cut is told
    ASSERT_TRUE(debugLogEnabled()) << "the debug log was read before this test could turn it on";
    // Created before the request starts so that the message about the cut is captured whenever it
    // is written.
    StderrCapture log;
    FakeHttpServer server;
    NetTest::useOllama(server);
    server.route("POST", "/api/generate", endlessAnswer());
    // The waiting helper would run the loop until the reply had already failed; here the transfer
    // must still be under way when the app becomes busy.
    const auto outcome = startSending(conversation({{{"content", "x"}}}));
    // Makes sure that the body is flowing, as otherwise a count of zero bytes would look like a
    // peer being held back.
    ASSERT_TRUE(NetTest::waitFor([&] { return server.bodyBytesSent() > 0; }));

    // While the app is busy the peer is held back well short of the body bound.
    constexpr qint64 heldBackAtMost = qint64(16) << 20;
    // The limit is 16 MiB, or 16777216 bytes. If the body bound were no larger, a transfer stopped
    // by that bound could not be told from one held back by full buffers.
    static_assert(heldBackAtMost < ReplyBounds::maxBodyBytes);
    // With the app not reading, the service must not go on collecting the body in memory; what the
    // server can still send is then limited by the buffers in between.
    EXPECT_LE(NetTest::bodyBytesSentWhileBusy(server, heldBackAtMost), heldBackAtMost);

    ASSERT_TRUE(NetTest::waitFor([&] { return outcome->completions > 0; }));
    NetTest::settle();
    EXPECT_EQ(outcome->success, false);
    EXPECT_EQ(outcome->completions, 1);
    EXPECT_TRUE(outcome->chunks.isEmpty());
    // Names the cause of the failure. The unfinished JSON would fail as well, so the completion
    // alone does not prove that the size limit ended the transfer.
    const QByteArray cut = "LocalLLMService: Reply larger than " + QByteArray::number(ReplyBounds::maxBodyBytes) + " bytes";
    EXPECT_TRUE(NetTest::waitFor([&] { return log.text().contains(cut); })) << log.text().toStdString();
}

TEST(LocalLLMService, GenerateRequestCarriesPromptAndImage)
{
    FakeHttpServer server;
    NetTest::useOllama(server);
    server.route("POST", "/api/generate", FakeResponse::json(R"({"response":"ok"})"));
    QTemporaryDir dir;
    const QString image = dir.filePath("shot.png");
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The length is given explicitly: 8 bytes of PNG signature and 6 of text make 14. The content
    // is binary, so the test does not lean on the text rules for character arrays.
    file.write(QByteArray("\x89PNG\r\n\x1a\n-bytes", 14));
    // Closing writes out the buffered bytes, which the service is about to read from the same
    // path.
    file.close();

    const ChatMessageList messages =
        conversation({{{"role", "user"}, {"content", "a"}}, {{"role", "assistant"}, {"content", "b"}}, {{"role", "user"}, {"content", "c"}}});
    send(messages, image);
    // An image that cannot be read does not stop the message; the request still goes out and the
    // checks on the second body show it without images.
    send(messages, dir.filePath("missing.png"));

    const QList<RecordedRequest> requests = server.requests("/api/generate");
    ASSERT_EQ(requests.size(), 2);
    for (const RecordedRequest& request : requests) {
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_TRUE(request.header("Authorization").isEmpty());
        // The prompt does contain line breaks, but JSON writes them as a backslash and an n, so a
        // raw newline byte could only come from indented output.
        EXPECT_FALSE(request.body.contains('\n'));  // not pretty printed
    }
    const QJsonObject withImage = QJsonDocument::fromJson(requests[0].body).object();
    EXPECT_EQ(withImage.value("model").toString(), "llama3");
    EXPECT_EQ(withImage.value("prompt").toString(), "user: a\nassistant: b\nuser: c");
    // Compared as a JSON value because toBool() would also give false if the member were absent.
    EXPECT_EQ(withImage.value("stream"), QJsonValue(false));
    // The image is sent as bare Base64 of the file's bytes, with no data URL prefix before it.
    EXPECT_EQ(withImage.value("images").toArray(), QJsonArray{QString::fromLatin1(QByteArray("\x89PNG\r\n\x1a\n-bytes", 14).toBase64())});

    const QJsonObject withoutImage = QJsonDocument::fromJson(requests[1].body).object();
    EXPECT_FALSE(withoutImage.contains("images"));
    // The three are model, prompt and stream, so a missing image leaves no empty or null member
    // behind.
    EXPECT_EQ(withoutImage.size(), 3);
}

TEST(LocalLLMService, RefusedConnectionFailsEveryOperation)
{
    // Nothing accepts connections at this address, so the operations fail in the transport before
    // there is any HTTP status or body.
    qputenv("ORBIQUELL_OLLAMA_BASE", NetTest::refusedAddress().toUtf8());
    EXPECT_EQ(send(conversation({{{"content", "x"}}})).success, false);

    std::optional<bool> tested;
    // Optional lists tell a callback that delivered an empty list from one that has not run, which
    // matters because the empty list is how failure is reported.
    std::optional<QStringList> names;
    std::optional<QList<LocalLLMService::ModelSize>> sizes;
    LocalLLMService::shared().testModel("llama3", [&](bool ok) { tested = ok; });
    LocalLLMService::shared().fetchModels([&](const QStringList& list) { names = list; });
    LocalLLMService::shared().fetchModelDetails([&](const QList<LocalLLMService::ModelSize>& list) { sizes = list; });
    // The three calls are in flight together, and each must complete by itself in whatever order
    // the refusals arrive.
    ASSERT_TRUE(NetTest::waitFor([&] { return tested && names && sizes; }));
    EXPECT_FALSE(*tested);
    EXPECT_TRUE(names->isEmpty());
    EXPECT_TRUE(sizes->isEmpty());
}

// The body is the same good answer for each status, so the result can only come from the status;
// even 201 and 204 count as failure. This is stricter than sendMessage, which accepts a response
// under status 500.
TEST(LocalLLMService, TestModelNeedsExactly200)
{
    FakeHttpServer server;
    NetTest::useOllama(server);
    for (const int status : {200, 201, 204, 404, 500}) {
        server.route("POST", "/api/generate", FakeResponse::json(R"({"response":"hi"})", status));
        std::optional<bool> result;
        LocalLLMService::shared().testModel("llama3", [&](bool ok) { result = ok; });
        ASSERT_TRUE(NetTest::waitFor([&] { return result.has_value(); })) << status;
        EXPECT_EQ(*result, status == 200) << status;
    }
    const QJsonObject body = QJsonDocument::fromJson(server.requests("/api/generate").first().body).object();
    // Comparing the whole object also rules out additional members, and shows that the test prompt
    // is sent without a role prefix.
    EXPECT_EQ(body, (QJsonObject{{"model", "llama3"}, {"prompt", "Hi"}, {"stream", false}}));
}

// Builds one entry of the tags reply. families is inserted as raw JSON, so passing null gives a
// null member and not a text. The arg() calls run one after another, so a name containing %2 or %3
// would be filled in by the later ones.
QByteArray tagsEntry(const QString& name, qint64 size, const QString& families = R"(["llama"])")
{
    return QStringLiteral(R"({"name":"%1","model":"%1","modified_at":"2024-05-01T10:00:00Z","size":%2,"digest":"abc",)"
                          R"("details":{"parent_model":"","format":"gguf","family":"llama","families":%3,)"
                          R"("parameter_size":"8B","quantization_level":"Q4_0"}})")
        .arg(name)
        .arg(size)
        .arg(families)
        .toUtf8();
}

struct TagsCase {
    const char* name;
    QByteArray body;
    // Expected names and sizes in server order; empty both for a valid empty list and for a reply
    // that is refused.
    QList<QPair<QString, qint64>> models;
};

void PrintTo(const TagsCase& c, std::ostream* os) { *os << c.name; }

class OllamaTagsTest : public ::testing::TestWithParam<TagsCase> {};

// Both calls read the same reply and must agree on it: the names from fetchModels have to match
// those in fetchModelDetails, in the same order.
TEST_P(OllamaTagsTest, NamesAndSizesOrNothing)
{
    FakeHttpServer server;
    NetTest::useOllama(server);
    server.route("GET", "/api/tags", FakeResponse::json(GetParam().body));
    std::optional<QStringList> names;
    std::optional<QList<LocalLLMService::ModelSize>> sizes;
    LocalLLMService::shared().fetchModels([&](const QStringList& list) { names = list; });
    LocalLLMService::shared().fetchModelDetails([&](const QList<LocalLLMService::ModelSize>& list) { sizes = list; });
    ASSERT_TRUE(NetTest::waitFor([&] { return names && sizes; }));

    QStringList expectedNames;
    for (const auto& m : GetParam().models)
        expectedNames.append(m.first);
    EXPECT_EQ(*names, expectedNames);
    // Stops the test on a wrong count, since the loop below uses one index for both lists.
    ASSERT_EQ(sizes->size(), GetParam().models.size());
    for (qsizetype i = 0; i < sizes->size(); ++i) {
        EXPECT_EQ(sizes->at(i).name, GetParam().models[i].first);
        EXPECT_EQ(sizes->at(i).size, GetParam().models[i].second);
    }
}

// The list is taken whole or not at all: in the null families case entry a is valid, yet b empties
// the result. A missing details object or a size of 1.5 does the same, while unknown members do no
// harm. Sizes such as 4400000000 are beyond 32 bits and would show a narrowing conversion.
INSTANTIATE_TEST_SUITE_P(
    Cases, OllamaTagsTest,
    ::testing::Values(
        TagsCase{"twoModelsInServerOrder", "{\"models\":[" + tagsEntry("qwen2:7b", 4400000000) + "," + tagsEntry("llama3:8b", 4700000000) + "]}",
                 {{"qwen2:7b", 4400000000}, {"llama3:8b", 4700000000}}},
        TagsCase{"unknownMembersIgnored", "{\"extra\":1,\"models\":[" + tagsEntry("a", 1) + "]}", {{"a", 1}}},
        TagsCase{"emptyList", R"({"models":[]})", {}},
        TagsCase{"noModelsMember", R"({})", {}},
        TagsCase{"nullFamiliesFailsTheWholeList", "{\"models\":[" + tagsEntry("a", 1) + "," + tagsEntry("b", 2, "null") + "]}", {}},
        TagsCase{"entryWithoutDetails",
                 R"({"models":[{"name":"a","model":"a","modified_at":"t","size":1,"digest":"d"}]})", {}},
        TagsCase{"sizeNotAnInteger", "{\"models\":[" + tagsEntry("a", 1).replace("\"size\":1", "\"size\":1.5") + "]}", {}},
        TagsCase{"notJson", "not json", {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The model list and the model test read their answers whole too: a server that never stops
// sending (or announces a body past the bound) ends each call once, as a failure, instead of
// filling memory.
TEST(LocalLLMService, ModelListAndModelTestHoldToTheBodyBound)
{
    // Blanks are enough because the length is what counts: it is announced as one byte past the
    // bound and the body is then held back.
    FakeResponse announcedPast = FakeResponse::json(QByteArray(ReplyBounds::maxBodyBytes + 1, ' '));
    announcedPast.stallAfterHeaders = true;
    struct Reply {
        const char* name;
        FakeResponse response;
    };
    const Reply replies[] = {{"endless", endlessAnswer()}, {"announcedPastTheBound", announcedPast}};
    // Brings three calls with different callback types into one shape, so the same checks can run
    // on all of them.
    struct Call {
        const char* name;
        QByteArray method;
        QByteArray path;
        // The flag is true for failure. For the two list calls that means an empty list, for the
        // model test it is the negated result.
        std::function<void(std::function<void(bool failed)>)> run;
    };
    const Call calls[] = {
        {"fetchModels", "GET", "/api/tags",
         [](auto done) { LocalLLMService::shared().fetchModels([done](const QStringList& names) { done(names.isEmpty()); }); }},
        {"fetchModelDetails", "GET", "/api/tags",
         [](auto done) {
             LocalLLMService::shared().fetchModelDetails(
                 [done](const QList<LocalLLMService::ModelSize>& sizes) { done(sizes.isEmpty()); });
         }},
        {"testModel", "POST", "/api/generate",
         [](auto done) { LocalLLMService::shared().testModel("llama3", [done](bool ok) { done(!ok); }); }},
    };
    // Tries each reply with each call, two by three, so a limit missing from just one of the calls
    // shows up under its own trace name.
    for (const Reply& reply : replies) {
        for (const Call& call : calls) {
            SCOPED_TRACE(std::string(call.name) + " / " + reply.name);
            // A new server for each pair starts its byte count at zero and keeps the previous
            // transfer out of the check below.
            FakeHttpServer server;
            NetTest::useOllama(server);
            server.route(call.method, call.path, reply.response);
            int completions = 0;
            bool failed = false;
            call.run([&](bool f) {
                ++completions;
                failed = f;
            });
            ASSERT_TRUE(NetTest::waitFor([&] { return completions > 0; }));
            EXPECT_TRUE(failed);
            // The server may have sent more than the service accepted. The allowance on top of the
            // bound is four read-ahead buffers plus 8 MiB (8388608 bytes) for data already in
            // transit when the call gave up.
            EXPECT_LE(server.bodyBytesSent(), ReplyBounds::maxBodyBytes + 4 * ReplyBounds::readAheadBytes + (qint64(8) << 20));
            // Runs the loop on after the first completion, so that a second one, for example from
            // the aborted transfer, would be counted.
            NetTest::settle();
            EXPECT_EQ(completions, 1);
        }
    }
}
