/*
 * Runs ProxyService's OCR call against a loopback server and checks the text or error kind it
 * reports, the exact multipart bytes it sends, and the cases where nothing may be sent. Each
 * networked test installs a fake auth client, starts a server, selects it with useWebAPI and adds
 * a route before calling recognise, which turns the asynchronous call into a plain return value.
 * The auth client and the web API address are shared by the process, so each test sets them up
 * again.
 */
#include "FakeAuthClient.h"
#include "NetworkTestSupport.h"
#include "services/ProxyService.h"

#include <gtest/gtest.h>

namespace {

// An empty text is still a result, so text is optional: a set but empty string means success, an
// unset one means failure.
struct OCROutcome {
    std::optional<QString> text;
    OptionalErrorType error;
    int completions = 0;
};

// Waits for the first completion, then lets the event loop run a little longer so that a second,
// unwanted completion would be counted too. On a time-out the expectation fails without stopping
// the test, and the outcome comes back with zero completions.
OCROutcome recognise(const QByteArray& png = "PNG")
{
    // The callback shares ownership, so an answer that arrives after the wait gave up does not
    // write into a finished frame.
    auto outcome = std::make_shared<OCROutcome>();
    ProxyService::shared().performOCR(png, [outcome](std::optional<QString> text, OptionalErrorType error) {
        outcome->text = text;
        outcome->error = error;
        ++outcome->completions;
    });
    EXPECT_TRUE(NetTest::waitFor([&] { return outcome->completions > 0; }));
    NetTest::settle(50);
    return *outcome;
}

// In each row exactly one of text and error is set.
struct ReplyCase {
    const char* name;
    FakeResponse reply;
    std::optional<QString> text;
    OptionalErrorType error;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class CloudOCRReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(CloudOCRReply, TextOrErrorKind)
{
    FakeAuthClient::install();
    FakeHttpServer server;
    NetTest::useWebAPI(server);
    server.route("POST", "/api/chat/ocr", GetParam().reply);
    const OCROutcome outcome = recognise();
    EXPECT_EQ(outcome.text, GetParam().text);
    EXPECT_EQ(outcome.error, GetParam().error);
    EXPECT_EQ(outcome.completions, 1);
}

// The body is valid and would yield text if it arrived whole, so the expected error can come only
// from the cut connection.
FakeResponse cutReply()
{
    FakeResponse r = FakeResponse::json(R"({"content":"a long formula that never arrives whole"})");
    r.cutAfterBytes = 8;
    return r;
}

// The rows fix an order of precedence. A failing status wins over usable content, as with 401 and
// 500. An error given as a string beats any text, but an error object is ignored. Text in choices
// comes before the top-level content, and one bad element discards the whole array:
// {"content":"a"} followed by 2 gives "c", not "a". The row names become test names, so they must
// be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, CloudOCRReply,
    ::testing::Values(
        ReplyCase{"choicesText", FakeResponse::json(R"({"choices":[{"message":{"content":"x^2"}}]})"), "x^2", std::nullopt},
        ReplyCase{"plainContent", FakeResponse::json(R"({"content":"\\frac{a}{b}"})"), "\\frac{a}{b}", std::nullopt},
        ReplyCase{"emptyChoicesFallsBackToContent", FakeResponse::json(R"({"choices":[],"content":"c"})"), "c", std::nullopt},
        ReplyCase{"choicesWithoutStringContent", FakeResponse::json(R"({"choices":[{"message":{"content":1}}],"content":"c"})"),
                  "c", std::nullopt},
        ReplyCase{"choicesNotAllObjects", FakeResponse::json(R"({"choices":[{"message":{"content":"a"}},2],"content":"c"})"),
                  "c", std::nullopt},
        ReplyCase{"emptyTextIsASuccess", FakeResponse::json(R"({"content":""})"), "", std::nullopt},
        ReplyCase{"errorTextBeatsUsableText",
                  FakeResponse::json(R"({"error":"refused","choices":[{"message":{"content":"x"}}],"content":"y"})"),
                  std::nullopt, ErrorType::apiError},
        ReplyCase{"errorObjectIsIgnored", FakeResponse::json(R"({"error":{"code":1},"content":"y"})"), "y", std::nullopt},
        ReplyCase{"status201IsFine", FakeResponse::json(R"({"content":"ok"})", 201), "ok", std::nullopt},
        ReplyCase{"noUsableText", FakeResponse::json(R"({"text":"x"})"), std::nullopt, ErrorType::apiError},
        ReplyCase{"notAnObject", FakeResponse::json(R"(["x"])"), std::nullopt, ErrorType::apiError},
        ReplyCase{"notJson", FakeResponse::text("<html>"), std::nullopt, ErrorType::apiError},
        ReplyCase{"status204Empty", FakeResponse::text("", 204), std::nullopt, ErrorType::apiError},
        ReplyCase{"status401", FakeResponse::json(R"({"content":"x"})", 401), std::nullopt, ErrorType::authError},
        ReplyCase{"status403", FakeResponse::json("{}", 403), std::nullopt, ErrorType::authError},
        ReplyCase{"status429IsTheUsageLimit", FakeResponse::json(R"({"error":"limit"})", 429), std::nullopt, ErrorType::usageLimit},
        ReplyCase{"status402IsAnApiErrorHere", FakeResponse::json("{}", 402), std::nullopt, ErrorType::apiError},
        ReplyCase{"status500", FakeResponse::json(R"({"content":"x"})", 500), std::nullopt, ErrorType::apiError},
        ReplyCase{"connectionCut", cutReply(), std::nullopt, ErrorType::apiError}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CloudOCR, MultipartBytesExactly)
{
    // The length is given because the data holds a zero byte: without it the string would end
    // after 8 of the 10 bytes.
    const QByteArray png("\x89PNG\r\n\x1a\n\x00\x01", 10);
    const WebAPI::Body body = ocrMultipartBody(png, "Boundary-X");
    EXPECT_EQ(body.contentType, "multipart/form-data; boundary=Boundary-X");
    EXPECT_EQ(body.bytes, QByteArray("--Boundary-X\r\n"
                                     "Content-Disposition: form-data; name=\"file\"; filename=\"screenshot.png\"\r\n"
                                     "Content-Type: image/png\r\n\r\n")
                              + png + "\r\n--Boundary-X--\r\n");
}

TEST(CloudOCR, EachSnipIsItsOwnRequestWithAFreshBoundary)
{
    FakeAuthClient::install();
    FakeHttpServer server;
    NetTest::useWebAPI(server);
    // The reply depends on the uploaded bytes, so each text shows that its own image reached the
    // server.
    server.route("POST", "/api/chat/ocr", [](const RecordedRequest& request) {
        return FakeResponse::json(request.body.contains("first") ? R"({"content":"1"})" : R"({"content":"2"})");
    });
    EXPECT_EQ(recognise("first").text, "1");
    EXPECT_EQ(recognise("second").text, "2");

    const QList<RecordedRequest> requests = server.requests("/api/chat/ocr");
    // This has to be fatal, since the next line indexes both requests.
    ASSERT_EQ(requests.size(), 2);
    // The header differs only in its boundary, so unequal values mean a fresh one was made.
    EXPECT_NE(requests[0].header("Content-Type"), requests[1].header("Content-Type"));
    for (const RecordedRequest& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("Authorization"), "Bearer id-token-1");
        const QByteArray type = request.header("Content-Type");
        // Everything after the first equals sign is the boundary: "multipart/form-data;
        // boundary=B" gives "B". The expected body is then rebuilt with it, as its value is not
        // known beforehand.
        const QString boundary = QString::fromUtf8(type.mid(type.indexOf('=') + 1));
        EXPECT_EQ(request.body, ocrMultipartBody(request.body.contains("first") ? "first" : "second", boundary).bytes);
    }
}

TEST(CloudOCR, NotSentWithoutAUserOrToken)
{
    // The handle is kept so that the installed fake can be changed between calls: first no user,
    // then a user whose token request fails, then neither an error nor a token.
    auto auth = FakeAuthClient::install(std::nullopt);
    FakeHttpServer server;
    NetTest::useWebAPI(server);
    server.route("POST", "/api/chat/ocr", FakeResponse::json(R"({"content":"x"})"));

    EXPECT_EQ(recognise().error, ErrorType::authError);
    auth->user = AuthUser{"u", "e"};
    auth->tokenError = AuthError{"auth", 1, "offline"};
    EXPECT_EQ(recognise().error, ErrorType::authError);
    auth->tokenError.reset();
    auth->token.reset();
    EXPECT_EQ(recognise().error, ErrorType::authError);
    // The route would have answered with text, so the zero count shows that the calls stopped
    // before the network.
    EXPECT_EQ(server.requestCount(), 0);

    auth->token = "t";
    // With a user and a token in place, only the unusable base address can fail the call, hence an
    // API error and not an auth error.
    qputenv("ORBIQUELL_WEB_API_BASE", "no address");
    EXPECT_EQ(recognise().error, ErrorType::apiError);
}

}  // namespace
