/*
 * Exercises the service that sits on top of the model catalogue: which model is selected, where a
 * chat message goes, and how local text recognition is run and counted. Building a ModelService
 * starts a catalogue request, so tests that depend on the catalogue set up the server and the
 * preferences first and then wait for the effect. Selection and saved id are linked both ways:
 * selecting a model writes its id, and writing an id selects the model if the catalogue holds it.
 * Results come back through the event loop, hence the waiting before most checks.
 */
#include "ImageBytes.h"
#include "FakeAuthClient.h"
#include "NetworkTestSupport.h"
#include "platform/Preferences.h"
#include "services/ModelConfigService.h"
#include "services/ModelService.h"

#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Gives an empty string when nothing is selected, so callers can compare without checking first.
QString selectedId(const ModelService& service) { return service.selectedModel() ? service.selectedModel()->id : QString(); }

// Stores the catalogue with the current time, so it counts as fresh when the service is built.
void storeCatalogue(const QStringList& ids)
{
    QList<DynamicModelConfig> list;
    for (const QString& id : ids)
        list.append(*DynamicModelConfig::fromJson(NetTest::modelObject(id)));
    Preferences::shared().setValue(ModelConfigService::cacheKey, encodeModelConfigList(list));
    Preferences::shared().setValue(ModelConfigService::cacheTimestampKey, double(QDateTime::currentSecsSinceEpoch()));
}

QString savedId() { return Preferences::shared().stringValue(PrefKey::selectedAIModel); }

TEST(ModelService, FirstStartSelectsTheFirstFetchedModelAndSavesIt)
{
    FakeHttpServer server;
    NetTest::useWebAPI(server);
    FakeResponse reply = FakeResponse::json(NetTest::catalogueBody({"m1", "m2"}));
    // Holds the reply back long enough to see the service without a selection first.
    reply.delayMs = 200;
    server.route("GET", "/api/available-models", reply);
    ModelConfigService catalogue;
    ModelService service(catalogue);
    EXPECT_FALSE(service.selectedModel());
    ASSERT_TRUE(NetTest::waitFor([&] { return service.selectedModel().has_value(); }));
    EXPECT_EQ(selectedId(service), "m1");
    EXPECT_EQ(service.availableModels().size(), 2);
    EXPECT_EQ(savedId(), "m1");
}

TEST(ModelService, SavedSelectionWinsAndTheFirstPickIsNotWrittenBack)
{
    FakeHttpServer server;
    NetTest::useWebAPI(server);
    // The refresh at start-up fails, so the stored list stays in use throughout the test.
    server.route("GET", "/api/available-models", FakeResponse::json("{}", 500));
    storeCatalogue({"a", "b", "c"});
    Preferences::shared().setValue(PrefKey::selectedAIModel, "b");
    {
        // The block ends this service before the saved id is removed, so it cannot react to that
        // change and write an id itself.
        ModelConfigService catalogue;
        ModelService service(catalogue);
        EXPECT_EQ(selectedId(service), "b");
    }
    // No saved id: the first model is taken at start-up without writing it...
    Preferences::shared().remove(PrefKey::selectedAIModel);
    ModelConfigService catalogue;
    ModelService service(catalogue);
    EXPECT_EQ(selectedId(service), "a");
    // Must be checked before the event loop runs again, because the end of the refresh saves the
    // id.
    EXPECT_FALSE(Preferences::shared().contains(PrefKey::selectedAIModel));
    // ...while the reload after the (failed) refresh is a later selection and is saved.
    ASSERT_TRUE(NetTest::waitFor([] { return Preferences::shared().contains(PrefKey::selectedAIModel); }));
    EXPECT_EQ(savedId(), "a");
    EXPECT_EQ(selectedId(service), "a");
}

TEST(ModelService, SavedIdTheCatalogueDropsIsReplacedByTheFirstModel)
{
    FakeHttpServer server;
    NetTest::useWebAPI(server);
    server.route("GET", "/api/available-models", FakeResponse::json(NetTest::catalogueBody({"n1", "n2"})));
    // "n2" is in both catalogues, which shows that the replacement is simply the first model of
    // the new list, not one that was known before.
    storeCatalogue({"old", "n2"});
    Preferences::shared().setValue(PrefKey::selectedAIModel, "old");
    ModelConfigService catalogue;
    ModelService service(catalogue);
    EXPECT_EQ(selectedId(service), "old");
    // The stored catalogue is fresh, yet the refresh at start-up still goes to the network;
    // otherwise "old" would stay selected.
    ASSERT_TRUE(NetTest::waitFor([&] { return selectedId(service) == "n1"; }));
    EXPECT_EQ(savedId(), "n1");
}

// Starts each test with "a" selected and saved and the first fetch finished. The service refers to
// the catalogue, so it is declared after it and therefore destroyed before it.
class ModelSelection : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The catalogue already exists as a member at this point, but the request only starts with
        // the service, so the address is still set in time.
        NetTest::useWebAPI(server);
        server.route("GET", "/api/available-models", FakeResponse::json(NetTest::catalogueBody({"a", "b", "c"})));
        service = std::make_unique<ModelService>(catalogue);
        ASSERT_TRUE(NetTest::waitFor([&] { return savedId() == "a"; }));
        // Lets notifications from the first selection run out before the signal is connected, so
        // changes counts only what the test itself causes.
        NetTest::settle();
        QObject::connect(service.get(), &ModelService::selectedModelChanged, [this] {
            ++changes;
            // Once a change has arrived on another thread this stays false, whatever follows.
            changedOnMainThread = changedOnMainThread && QThread::currentThread() == qApp->thread();
        });
    }
    FakeHttpServer server;
    ModelConfigService catalogue;
    std::unique_ptr<ModelService> service;
    int changes = 0;
    bool changedOnMainThread = true;
};

TEST_F(ModelSelection, FollowsTheSavedIdOnTheMainThread)
{
    // Only the preference is written; the service has to notice it and look the id up in the
    // catalogue.
    Preferences::shared().setValue(PrefKey::selectedAIModel, "c");
    ASSERT_TRUE(NetTest::waitFor([&] { return selectedId(*service) == "c"; }));

    // Written from another thread: the lookup and the change still happen on the main thread.
    std::thread writer([] { Preferences::shared().setValue(PrefKey::selectedAIModel, "b"); });
    writer.join();
    ASSERT_TRUE(NetTest::waitFor([&] { return selectedId(*service) == "b"; }));
    EXPECT_TRUE(changedOnMainThread);

    // An id the catalogue does not hold changes nothing.
    const int before = changes;
    Preferences::shared().setValue(PrefKey::selectedAIModel, "unknown");
    // Nothing is expected to happen, so there is no condition to wait for; this gives an unwanted
    // change time to appear.
    NetTest::settle();
    EXPECT_EQ(selectedId(*service), "b");
    EXPECT_EQ(changes, before);
}

TEST_F(ModelSelection, OtherPreferencesLeaveTheSelectionAlone)
{
    // Index 2 of a, b, c is "c". Its id is saved before the call returns, as the next check shows.
    service->setSelectedModel(service->availableModels().at(2));
    EXPECT_EQ(savedId(), "c");
    // The saved id comes back to the service as a preference change; that has to be over before
    // the count is taken.
    NetTest::settle();
    const int before = changes;
    Preferences::shared().setValue(PrefKey::useLocalLLM, true);
    Preferences::shared().setValue(PrefKey::chatWindowSizeLarge, true);
    NetTest::settle();
    EXPECT_EQ(changes, before);  // the round trip of the saved id stopped at the id comparison too
    EXPECT_EQ(selectedId(*service), "c");
}

TEST_F(ModelSelection, ClearingTheSelectionKeepsTheSavedId)
{
    // Clearing affects the selection in memory only. The saved id remains, so a service built
    // later can select the model again.
    service->setSelectedModel(std::nullopt);
    NetTest::settle();
    EXPECT_EQ(savedId(), "a");
}

TEST_F(ModelSelection, SelectorStateIsPublished)
{
    // One count for three signals: each setter has to emit its own signal exactly once to reach 3.
    // The check follows directly, so the signals must be emitted inside the setters.
    int emitted = 0;
    QObject::connect(service.get(), &ModelService::hoveredModelChanged, [&] { ++emitted; });
    QObject::connect(service.get(), &ModelService::tooltipPositionChanged, [&] { ++emitted; });
    QObject::connect(service.get(), &ModelService::isModelSelectorOpenChanged, [&] { ++emitted; });
    service->setIsModelSelectorOpen(true);
    service->setHoveredModel(service->availableModels().at(1));
    service->setTooltipPosition(QPointF(10, 20));
    EXPECT_EQ(emitted, 3);
    EXPECT_TRUE(service->isModelSelectorOpen());
    EXPECT_EQ(service->hoveredModel()->id, "b");
    EXPECT_EQ(service->tooltipPosition(), QPointF(10, 20));
}

qint64 localCount(const char* key) { return Preferences::shared().intValue(key); }

// An empty optional means the preference is not written at all, which is a different case from
// writing false or an empty name.
struct RouteCase {
    const char* name;
    std::optional<bool> useLocalLLM;
    std::optional<QString> selectedModel;
    bool local;
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class ChatRouting : public ::testing::TestWithParam<RouteCase> {};

TEST_P(ChatRouting, LocalOnlyWithTheSwitchAndAModelName)
{
    FakeAuthClient::install();
    FakeHttpServer web;
    // The two servers answer with different texts, so the received piece shows which one handled
    // the message.
    FakeHttpServer ollama;
    NetTest::useWebAPI(web);
    NetTest::useOllama(ollama);
    web.route("GET", "/api/available-models", FakeResponse::json(NetTest::catalogueBody({"cloud-1"})));
    web.route("POST", "/api/chat", FakeResponse::text("{\"content\":\"from cloud\"}\n"));
    ollama.route("POST", "/api/generate", FakeResponse::json(R"({"response":"from ollama"})"));
    // Taken only after both servers have their routes, because a service asks for the catalogue as
    // soon as it is built.
    ModelService& service = ModelService::shared();
    ASSERT_TRUE(NetTest::waitFor([&] { return service.selectedModel().has_value(); }));

    if (GetParam().useLocalLLM)
        Preferences::shared().setValue(PrefKey::useLocalLLM, *GetParam().useLocalLLM);
    if (GetParam().selectedModel)
        Preferences::shared().setValue(PrefKey::selectedModel, *GetParam().selectedModel);

    QStringList pieces;
    // Two levels of optional: the outer one says whether the message has ended, the inner one
    // holds the error, if there was one. An ended message without an error is therefore a set
    // value containing nullopt.
    std::optional<OptionalErrorType> end;
    service.sendMessage({{{"role", "user"}, {"content", "hi"}}}, "hi", std::nullopt,
                        [&](const QString& p) { pieces.append(p); }, [&](OptionalErrorType e) { end = e; });
    ASSERT_TRUE(NetTest::waitFor([&] { return end.has_value(); }));
    EXPECT_EQ(*end, std::nullopt);
    EXPECT_EQ(pieces, QStringList{GetParam().local ? "from ollama" : "from cloud"});
    // Together with the next check this proves that exactly one server was asked, not both with
    // one answer dropped.
    EXPECT_EQ(ollama.requests("/api/generate").size(), GetParam().local ? 1 : 0);
    EXPECT_EQ(web.requests("/api/chat").size(), GetParam().local ? 0 : 1);
    if (GetParam().local) {
        // Only chats answered locally are counted; the cloud route leaves the counter at 0.
        EXPECT_EQ(localCount(PrefKey::localChatCount), 1);
        EXPECT_TRUE(ollama.requests("/api/generate").first().body.contains("\"model\":\"" + GetParam().selectedModel->toUtf8() + "\""));
    } else {
        EXPECT_EQ(localCount(PrefKey::localChatCount), 0);
    }
}

// Only the last case has both the switch on and a name that is not empty. An empty name counts as
// no model.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChatRouting,
    ::testing::Values(RouteCase{"nothingSet", std::nullopt, std::nullopt, false},
                      RouteCase{"switchOnWithoutModel", true, std::nullopt, false},
                      RouteCase{"switchOnWithEmptyModel", true, QString(""), false},
                      RouteCase{"switchOffWithModel", false, QString("llama3"), false},
                      RouteCase{"modelWithoutSwitch", std::nullopt, QString("llama3"), false},
                      RouteCase{"switchOnWithModel", true, QString("llama3:8b"), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChatRouting, DecidedAnewForEveryMessageAndFailedLocalChatsAreNotCounted)
{
    FakeAuthClient::install();
    FakeHttpServer web;
    NetTest::useWebAPI(web);
    web.route("GET", "/api/available-models", FakeResponse::json(NetTest::catalogueBody({"cloud-1"})));
    web.route("POST", "/api/chat", FakeResponse::text("{\"content\":\"cloud\"}"));
    // Nothing listens at this address, so a local chat fails while the cloud server stays ready to
    // answer.
    qputenv("ORBIQUELL_OLLAMA_BASE", NetTest::refusedAddress().toUtf8());
    ModelService& service = ModelService::shared();
    ASSERT_TRUE(NetTest::waitFor([&] { return service.selectedModel().has_value(); }));

    // Sends one message and returns its error with the pieces received. A message that never ends
    // gives ErrorType::unknown, which neither check below accepts.
    auto send = [&] {
        std::optional<OptionalErrorType> end;
        QStringList pieces;
        service.sendMessage({{{"role", "user"}, {"content", "q"}}}, "q", std::nullopt, [&](const QString& p) { pieces.append(p); },
                            [&](OptionalErrorType e) { end = e; });
        EXPECT_TRUE(NetTest::waitFor([&] { return end.has_value(); }));
        return std::make_pair(end.value_or(ErrorType::unknown), pieces);
    };
    Preferences::shared().setValue(PrefKey::useLocalLLM, true);
    Preferences::shared().setValue(PrefKey::selectedModel, "llama3");
    // The empty list of pieces also shows that a failed local chat does not fall back to the
    // cloud, whose server would have answered "cloud".
    EXPECT_EQ(send(), std::make_pair(OptionalErrorType(ErrorType::apiError), QStringList{}));  // Ollama not running
    EXPECT_EQ(localCount(PrefKey::localChatCount), 0);

    Preferences::shared().setValue(PrefKey::useLocalLLM, false);
    // The same service object takes the other route right after the switch changes; it does not
    // have to be built again.
    EXPECT_EQ(send(), std::make_pair(OptionalErrorType(), QStringList{"cloud"}));
    EXPECT_EQ(localCount(PrefKey::localChatCount), 0);
}

// A PNG of black text on white, or of white alone when `text` is empty.
QByteArray textPNG(const QString& text)
{
    QImage image(520, 90, QImage::Format_RGB32);
    image.fill(Qt::white);
    if (!text.isEmpty()) {
        QPainter painter(&image);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(36);
        painter.setFont(font);
        painter.setPen(Qt::black);
        // The point is the left end of the baseline, not the top corner: letters 36 pixels high
        // standing on y = 58 fit into the height of 90.
        painter.drawText(QPoint(20, 58), text);
    }
    return pngBytes(image);
}

// What the completion callback reported. The count starts at -1, which no real count gives, so it
// stays recognisable if the callback never ran.
struct OCROutcome {
    std::optional<QString> text;
    OptionalErrorType error;
    qint64 snipCountAtCompletion = -1;
};

OCROutcome recogniseLocally(ModelService& service, const QByteArray& png)
{
    // Held by shared pointers that the callback copies, so a result arriving after the wait has
    // given up still writes to live memory.
    auto outcome = std::make_shared<OCROutcome>();
    auto done = std::make_shared<bool>(false);
    service.processLocalOCR(png, [outcome, done](std::optional<QString> text, OptionalErrorType error) {
        // Recognition runs elsewhere, but its result must be delivered on the main thread.
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        outcome->text = text;
        outcome->error = error;
        // Read inside the callback, because only there can the test see whether counting came
        // before the delivery.
        outcome->snipCountAtCompletion = localCount(PrefKey::localSnipCount);
        *done = true;
    });
    EXPECT_FALSE(*done);  // recognition runs in the background
    // Recognition can be slow, so this waits up to 30 seconds.
    EXPECT_TRUE(NetTest::waitFor([&] { return *done; }, 30000));
    return *outcome;
}

struct LocalOCRCase {
    const char* name;
    const char* mode;
    QString imageText;
    bool succeeds;
};

void PrintTo(const LocalOCRCase& c, std::ostream* os) { *os << c.name; }

class LocalOCRByMode : public ::testing::TestWithParam<LocalOCRCase> {};

// No models are installed here, so only the text recogniser (Tesseract) can succeed.
TEST_P(LocalOCRByMode, RunsTheRecogniserOfTheStoredMode)
{
    Preferences::shared().setValue(PrefKey::localOCRMode, QString::fromLatin1(GetParam().mode));
    ModelConfigService catalogue;
    ModelService service(catalogue);
    const OCROutcome outcome = recogniseLocally(service, textPNG(GetParam().imageText));
    if (GetParam().succeeds) {
        ASSERT_TRUE(outcome.text);
        // Looks for one word only, so a misread character elsewhere in the line does not fail the
        // test.
        EXPECT_TRUE(outcome.text->contains("Orbiquell")) << outcome.text->toStdString();
        EXPECT_EQ(outcome.error, std::nullopt);
        EXPECT_EQ(outcome.snipCountAtCompletion, 1);  // counted before the text is handed on
    } else {
        // An image without text ends the same way as missing models: an error, no text and nothing
        // counted.
        EXPECT_EQ(outcome.text, std::nullopt);
        EXPECT_EQ(outcome.error, ErrorType::apiError);
        EXPECT_EQ(localCount(PrefKey::localSnipCount), 0);
    }
}

// "Mixed" differs from the known mode only in its capital letter, so mode names are
// case-sensitive. Its image holds readable text, so the failure shows that an unknown mode does
// not end up as textOnly. The mixed mode fails as a whole without its models, even though the text
// alone could be read.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalOCRByMode,
    ::testing::Values(LocalOCRCase{"textOnlyReadsText", "textOnly", "Orbiquell reads 42 lines", true},
                      LocalOCRCase{"textOnlyOnABlankImage", "textOnly", "", false},
                      LocalOCRCase{"formulaWithoutModels", "mathFormula", "Orbiquell reads 42 lines", false},
                      LocalOCRCase{"mixedWithoutModels", "mixed", "Orbiquell reads 42 lines", false},
                      LocalOCRCase{"unknownModeFallsBackToMixed", "Mixed", "Orbiquell reads 42 lines", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocalOCR, EveryFifthLocalSnipIsReported)
{
    FakeAuthClient::install();
    FakeHttpServer web;
    NetTest::useWebAPI(web);
    Preferences::shared().setValue(PrefKey::localOCRMode, "textOnly");
    ModelConfigService catalogue;
    ModelService service(catalogue);
    const QByteArray png = textPNG("Orbiquell counts snips");
    // The count seen in each callback already includes the snip just finished: 1, 2, 3, 4.
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(recogniseLocally(service, png).snipCountAtCompletion, i);
    EXPECT_TRUE(web.requests("/api/track-local-usage").isEmpty());
    // The fifth snip completes the batch, and the counter is already back at 0 when its callback
    // runs.
    EXPECT_EQ(recogniseLocally(service, png).snipCountAtCompletion, 0);
    ASSERT_TRUE(NetTest::waitFor([&] { return !web.requests("/api/track-local-usage").isEmpty(); }));
    // Gives a second, unwanted report time to arrive before the reports are counted.
    NetTest::settle();
    const QList<RecordedRequest> reports = web.requests("/api/track-local-usage");
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(reports.first().body).object(), (QJsonObject{{"type", "localSnip"}}));
}

}  // namespace
