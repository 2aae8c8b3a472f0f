#include "ChatTestSupport.h"
#include "DesktopAppearance.h"
#include "chat/ChatStyle.h"
#include "chat/ModelSelectorView.h"
#include "platform/Preferences.h"
#include "services/LocalLLMService.h"
#include "services/ModelConfigService.h"
#include "services/ModelService.h"

#include <QJsonArray>
#include <QLabel>
#include <QJsonDocument>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QByteArray catalogue(const QList<QJsonObject>& models)
{
    QJsonArray list;
    for (const QJsonObject& m : models)
        list.append(m);
    return QJsonDocument(QJsonObject{{"models", list}, {"count", list.size()}}).toJson(QJsonDocument::Compact);
}

QJsonObject entry(const QString& id, const QString& provider, const QString& displayName, const QString& shortName)
{
    QJsonObject m = NetTest::modelObject(id);
    m.insert("provider", provider);
    m.insert("displayName", displayName);
    m.insert("shortDisplayName", shortName);
    return m;
}

// A catalogue fake, a local server fake and a model service that has taken the catalogue in.
struct Peers {
    FakeHttpServer webAPI;
    FakeHttpServer ollama;
    std::unique_ptr<ModelConfigService> catalogueService;
    std::unique_ptr<ModelService> service;

    explicit Peers(const FakeResponse& catalogueReply, const FakeResponse& tagsReply)
    {
        NetTest::useWebAPI(webAPI);
        NetTest::useOllama(ollama);
        webAPI.route("GET", "/api/available-models", catalogueReply);
        ollama.route("GET", "/api/tags", tagsReply);
        catalogueService = std::make_unique<ModelConfigService>();
        service = std::make_unique<ModelService>(*catalogueService);
        // The service asks for the catalogue once when made; wait for that answer to be taken in.
        EXPECT_TRUE(webAPI.waitForRequests(1));
        NetTest::waitFor([&] { return !catalogueService->isLoading(); });
        NetTest::settle();
    }
};

QStringList titles(const QList<ModelMenuRow*>& rows)
{
    QStringList out;
    for (const ModelMenuRow* row : rows)
        out.append(row->title());
    return out;
}

QList<bool> checks(const QList<ModelMenuRow*>& rows)
{
    QList<bool> out;
    for (const ModelMenuRow* row : rows)
        out.append(row->isChecked());
    return out;
}

QString stored(const char* key) { return Preferences::shared().stringValue(QLatin1String(key), QStringLiteral("<absent>")); }

}  // namespace

TEST(ModelSelector, ProviderPrefixFollowsTheLowerCasedProviderExactly)
{
    const struct {
        const char* provider;
        const char* title;
    } cases[] = {
        {"google", "Google Gem"}, {"GoOgLe", "Google Gem"}, {"OpenAI", "OpenAI Gem"}, {"anthropic", "Anthropic Gem"},
        {"googles", "Gem"},       {"Mistral", "Gem"},       {"", "Gem"},
    };
    for (const auto& c : cases) {
        const AIModel m = ChatTest::model("x", {{"provider", c.provider}, {"displayName", "Gem"}});
        EXPECT_EQ(ModelSelectorView::providerDisplayName(m), QString::fromUtf8(c.title)) << c.provider;
    }
}

// Cloud rows come from the catalogue in its order with provider titles and the check mark on
// the chosen model; local rows come from the local server, collapsed until the header opens
// them. A first answer that lacks the stored local name replaces it with its first model.
TEST(ModelSelector, MenuListsCloudModelsFromTheCatalogueAndLocalModelsFromTheServer)
{
    Peers peers(FakeResponse::json(catalogue({entry("g", "google", "Gemini Pro", "Gemini"),
                                              entry("o", "openai", "GPT-4o", "4o"), entry("m", "Meta", "Llama", "Llama")})),
                FakeResponse::json(ChatTest::tagsBody({"qwen2:7b", "llama3:8b"})));
    ASSERT_EQ(peers.service->availableModels().size(), 3);
    peers.service->setSelectedModel(peers.service->availableModels().at(1));

    ModelSelectorView selector(*peers.service, LocalLLMService::shared());
    selector.show();
    EXPECT_EQ(selector.labelText(), QStringLiteral("4o"));
    EXPECT_GE(selector.width(), ModelSelectorView::frameWidth);
    // On screen the selector asks the local server once; the answer replaces the default name.
    ASSERT_TRUE(NetTest::waitFor([&] { return selector.availableLocalModels().size() == 2; }));
    EXPECT_EQ(stored(PrefKey::selectedModel), QStringLiteral("qwen2:7b"));
    EXPECT_EQ(selector.labelText(), QStringLiteral("4o"));

    QTest::mouseClick(selector.labelButton(), Qt::LeftButton);
    EXPECT_TRUE(selector.isMenuPresented());
    EXPECT_TRUE(peers.service->isModelSelectorOpen());
    ModelMenu* menu = selector.menu();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    EXPECT_EQ(titles(menu->cloudRows()), (QStringList{"Google Gemini Pro", "OpenAI GPT-4o", "Llama"}));
    EXPECT_EQ(checks(menu->cloudRows()), (QList<bool>{false, true, false}));
    EXPECT_TRUE(menu->hasDivider());
    ASSERT_TRUE(menu->localModelsHeader());
    EXPECT_TRUE(menu->localRows().isEmpty());
    for (const ModelMenuRow* row : menu->cloudRows())
        EXPECT_EQ(row->width(), 220);

    // Opening asks again for both lists.
    EXPECT_TRUE(peers.ollama.waitForRequests(2));
    EXPECT_TRUE(peers.webAPI.waitForRequests(2));
    QTest::mouseClick(menu->localModelsHeader(), Qt::LeftButton);
    ASSERT_TRUE(NetTest::waitFor([&] { return menu->localRows().size() == 2; }));
    EXPECT_EQ(titles(menu->localRows()), (QStringList{"qwen2:7b", "llama3:8b"}));
    EXPECT_EQ(checks(menu->localRows()), (QList<bool>{false, false}));

    // The window system closes the popup (a click outside it): the service hears of it.
    menu->hide();
    EXPECT_FALSE(selector.isMenuPresented());
    EXPECT_FALSE(peers.service->isModelSelectorOpen());
}

// The two section headers of the menu look alike, in the light and the dark appearance: bold,
// in the secondary colour, whatever control holds them.
TEST(ModelSelector, BothSectionHeadersAreBoldAndSecondary)
{
    Peers peers(FakeResponse::json(catalogue({entry("g", "google", "Gemini Pro", "Gemini")})),
                FakeResponse::json(ChatTest::tagsBody({"qwen2:7b"})));
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        DesktopAppearance appearance(dark);
        ModelSelectorView selector(*peers.service, LocalLLMService::shared());
        selector.show();
        ASSERT_TRUE(NetTest::waitFor([&] { return selector.availableLocalModels().size() == 1; }));
        QTest::mouseClick(selector.labelButton(), Qt::LeftButton);
        ModelMenu* menu = selector.menu();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        ASSERT_TRUE(menu->localModelsHeader());

        // The ink of a header: its pixel that stands out most from the menu's background.
        const QRgb background = menu->grab().toImage().pixel(3, 3);
        auto ink = [&](const QString& text) {
            QLabel* header = nullptr;
            for (QLabel* label : menu->findChildren<QLabel*>())
                if (label->text() == text)
                    header = label;
            EXPECT_NE(header, nullptr) << text.toStdString();
            if (!header)
                return QColor();
            EXPECT_TRUE(header->font().bold()) << text.toStdString();
            const QImage shot = menu->grab(QRect(header->mapTo(menu, QPoint(0, 0)), header->size())).toImage();
            QRgb strongest = background;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x)
                    if (qAbs(qGray(shot.pixel(x, y)) - qGray(background)) > qAbs(qGray(strongest) - qGray(background)))
                        strongest = shot.pixel(x, y);
            return QColor(strongest);
        };
        const QColor cloud = ink(QStringLiteral("Cloud Models"));
        const QColor local = ink(QStringLiteral("Local Models"));
        EXPECT_LE(qAbs(qGray(cloud.rgb()) - qGray(local.rgb())), 12) << cloud.name().toStdString() << " vs " << local.name().toStdString();
        // Both nearer the secondary text than the primary text, drawn over the same background.
        const int primary = qAbs(qGray(ChatStyle::primaryText().rgb()) - qGray(background));
        for (const QColor& c : {cloud, local})
            EXPECT_LT(qAbs(qGray(c.rgb()) - qGray(background)), primary - 40) << c.name().toStdString();
        menu->hide();
    }
}

TEST(ModelSelector, FailedCatalogueAndNoLocalServerShowTheEmptyStateAndLoading)
{
    Peers peers(FakeResponse::json("{}", 500), FakeResponse::json("not a list"));
    ModelSelectorView selector(*peers.service, LocalLLMService::shared());
    selector.show();
    EXPECT_TRUE(peers.ollama.waitForRequests(1));
    EXPECT_EQ(selector.labelText(), QStringLiteral("Loading..."));
    selector.openMenu();
    ASSERT_TRUE(peers.webAPI.waitForRequests(2));
    NetTest::settle(300);
    ModelMenu* menu = selector.menu();
    ASSERT_TRUE(menu->emptyState());
    QStringList texts;
    for (const QLabel* l : menu->emptyState()->findChildren<QLabel*>())
        texts.append(l->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("Cloud models unavailable")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Check your connection or use local models")));
    EXPECT_TRUE(menu->cloudRows().isEmpty());
    EXPECT_FALSE(menu->hasDivider());
    EXPECT_FALSE(menu->localModelsHeader());
    // No answer of the server ever clears the stored local name.
    EXPECT_EQ(stored(PrefKey::selectedModel), QStringLiteral("<absent>"));
}

// Choosing a row writes where sending reads it and closes the menu; neither kind of choice
// touches the other.
TEST(ModelSelector, ChoosingLocalThenCloudSwitchesTheLabelAndKeepsTheOtherChoice)
{
    Peers peers(FakeResponse::json(catalogue({entry("a", "x", "Alpha", "A"), entry("b", "x", "Beta", "B")})),
                FakeResponse::json(ChatTest::tagsBody({"phi3"})));
    ModelSelectorView selector(*peers.service, LocalLLMService::shared());
    selector.show();
    ASSERT_TRUE(NetTest::waitFor([&] { return !selector.availableLocalModels().isEmpty(); }));
    selector.setShowLocalModels(true);
    selector.openMenu();
    ModelMenu* menu = selector.menu();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    ASSERT_EQ(menu->localRows().size(), 1);

    QTest::mouseClick(menu->localRows().first(), Qt::LeftButton);
    EXPECT_TRUE(Preferences::shared().boolValue(PrefKey::useLocalLLM));
    EXPECT_EQ(stored(PrefKey::selectedModel), QStringLiteral("phi3"));
    EXPECT_EQ(selector.labelText(), QStringLiteral("phi3"));
    EXPECT_FALSE(selector.isMenuPresented());
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(peers.service->selectedModel()->id, QStringLiteral("a"));

    selector.openMenu();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    EXPECT_EQ(checks(menu->cloudRows()), (QList<bool>{false, false}));
    EXPECT_EQ(checks(menu->localRows()), (QList<bool>{true}));
    QTest::mouseClick(menu->cloudRows().at(1), Qt::LeftButton);
    EXPECT_FALSE(Preferences::shared().boolValue(PrefKey::useLocalLLM, true));
    EXPECT_EQ(peers.service->selectedModel()->id, QStringLiteral("b"));
    EXPECT_EQ(selector.labelText(), QStringLiteral("B"));
    EXPECT_EQ(stored(PrefKey::selectedModel), QStringLiteral("phi3"));
    EXPECT_FALSE(peers.service->isModelSelectorOpen());

    // Local chat on with an empty stored name: the label names the cloud model.
    Preferences::shared().setValue(PrefKey::useLocalLLM, true);
    Preferences::shared().setValue(PrefKey::selectedModel, QString());
    EXPECT_EQ(selector.labelText(), QStringLiteral("B"));
}

// The label shows "mistral" while "selectedModel" was never written; with local chat on, the
// selector writes that name, so a message goes where the label says.
TEST(ModelSelector, ShownDefaultLocalModelIsWrittenWhenLocalChatIsOn)
{
    Peers peers(FakeResponse::json(catalogue({entry("a", "x", "Alpha", "A")})), FakeResponse::json("{}", 500));
    {
        ModelSelectorView selector(*peers.service, LocalLLMService::shared());
        EXPECT_EQ(stored(PrefKey::selectedModel), QStringLiteral("<absent>"));
        EXPECT_EQ(selector.labelText(), QStringLiteral("A"));
        // Switched on elsewhere (the settings) while the selector is there.
        Preferences::shared().setValue(PrefKey::useLocalLLM, true);
        EXPECT_EQ(stored(PrefKey::selectedModel), QStringLiteral("mistral"));
        EXPECT_EQ(selector.labelText(), QStringLiteral("mistral"));
    }
    // Switched on while no selector existed: the next one writes it when made.
    Preferences::shared().remove(PrefKey::selectedModel);
    ModelSelectorView selector(*peers.service, LocalLLMService::shared());
    EXPECT_EQ(stored(PrefKey::selectedModel), QStringLiteral("mistral"));

    // The message goes to the local server, to the model the label names.
    peers.ollama.route("POST", "/api/generate", FakeResponse::json(R"({"response":"hi","done":true})"));
    std::optional<OptionalErrorType> outcome;
    peers.service->sendMessage({{{"role", "user"}, {"content", "hello"}}}, QString(), std::nullopt, [](const QString&) {},
                               [&](OptionalErrorType e) { outcome = e; });
    ASSERT_TRUE(NetTest::waitFor([&] { return outcome.has_value(); }));
    const QList<RecordedRequest> sent = peers.ollama.requests("/api/generate");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(sent.first().body).object().value("model").toString(), QStringLiteral("mistral"));
    EXPECT_TRUE(peers.webAPI.requests("/api/chat").isEmpty());
}

// The pointer on a cloud row's symbol names that model and a position for the card; leaving
// clears them only while that model is still the hovered one.
TEST(ModelSelector, SymbolHoverSetsAndClearsTheHoveredModel)
{
    Peers peers(FakeResponse::json(catalogue({entry("a", "x", "Alpha", "A"), entry("b", "x", "Beta", "B")})),
                FakeResponse::json("{}", 500));
    ModelSelectorView selector(*peers.service, LocalLLMService::shared());
    selector.show();
    selector.openMenu();
    ModelMenu* menu = selector.menu();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    ASSERT_EQ(menu->cloudRows().size(), 2);
    ModelMenuRow* rowA = menu->cloudRows().at(0);
    ModelMenuRow* rowB = menu->cloudRows().at(1);

    auto moveTo = [](ModelMenuRow* row, QPoint at) {
        QMouseEvent move(QEvent::MouseMove, at, row->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(row, &move);
    };
    moveTo(rowA, rowA->symbolFrame().center());
    ASSERT_TRUE(peers.service->hoveredModel());
    EXPECT_EQ(peers.service->hoveredModel()->id, QStringLiteral("a"));
    const QRect frame(rowA->mapTo(menu, rowA->symbolFrame().topLeft()), rowA->symbolFrame().size());
    EXPECT_EQ(*peers.service->tooltipPosition(), QPointF(frame.left(), QRectF(frame).center().y() + 5));

    // Onto B's symbol before A's leave arrives: B stays.
    moveTo(rowB, rowB->symbolFrame().center());
    moveTo(rowA, QPoint(rowA->width() - 5, rowA->height() / 2));
    ASSERT_TRUE(peers.service->hoveredModel());
    EXPECT_EQ(peers.service->hoveredModel()->id, QStringLiteral("b"));
    moveTo(rowB, QPoint(rowB->width() - 5, rowB->height() / 2));
    EXPECT_FALSE(peers.service->hoveredModel());
    EXPECT_FALSE(peers.service->tooltipPosition());

    // Closing the menu under the pointer leaves no card behind.
    moveTo(rowA, rowA->symbolFrame().center());
    ASSERT_TRUE(peers.service->hoveredModel());
    selector.setIsMenuPresented(false);
    EXPECT_FALSE(peers.service->hoveredModel());
}
