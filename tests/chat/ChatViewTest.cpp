#include "../rendering/WebTestSupport.h"
#include "ChatTestSupport.h"
#include "MarkdownExamples.h"
#include "FakeAuthClient.h"
#include "FakePortal.h"
#include "PrivateSessionBus.h"
#include "app/AppViewModel.h"
#include "kit/ChatErrorView.h"
#include "app/ChatHistoryItem.h"
#include "chat/AssistantMarkdownMathView.h"
#include "chat/ChatBubble.h"
#include "chat/ChatController.h"
#include "chat/ChatHistoryView.h"
#include "chat/ChatView.h"
#include "chat/EditorHeight.h"
#include "chat/KeyboardResponsiveTextEditor.h"
#include "chat/MessageRow.h"
#include "chat/ModelSelectorView.h"
#include "chat/ModelTooltip.h"
#include "platform/FileChooser.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "rendering/LatexRendererView.h"
#include "services/ModelService.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QInputMethodEvent>
#include <QJsonDocument>
#include <QLabel>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

namespace {

constexpr int kWaitMs = 20000;

QByteArray piece(const QString& text)
{
    return QJsonDocument(QJsonObject{{"content", text}}).toJson(QJsonDocument::Compact) + "\n";
}

ChatMessage message(const QString& content, bool isUser, const QStringList& files = {})
{
    ChatMessage m;
    m.content = content;
    m.isUser = isUser;
    m.fileNames = files;
    return m;
}

// A signed-in user, the web API fake with one cloud model, the application state and the chat
// screen on it, shown in a window of the popover's size.
class ChatScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        auth = FakeAuthClient::install();
        NetTest::useWebAPI(web);
        NetTest::useOllama(web);
        web.route("GET", "/api/available-models", FakeResponse::json(NetTest::catalogueBody({"cloud-1"})));
        ASSERT_TRUE(NetTest::waitFor([] { return ModelService::shared().selectedModel().has_value(); }, kWaitMs));
        model = std::make_unique<AppViewModel>(nullptr);
        model->newChat();
    }
    void TearDown() override
    {
        delete window;
        model.reset();
    }
    ChatView* show()
    {
        window = new QWidget;
        window->resize(750, 550);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new ChatView(model.get(), [this] { ++popoverShown; }, window);
        layout->addWidget(view);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        window->activateWindow();
        return view;
    }
    // A new chat on a screen of its own, its editor focused (for a table of cases).
    bool showAnotherNewChat()
    {
        delete window;
        model->newChat();
        show();
        return editorFocused();
    }
    void type(const QString& text) { QTest::keyClicks(view->editor(), text); }
    // The editor holds the keyboard focus for this window. Other tests' windows on the shared
    // display may take the window's activation away, which drops the editor's focus flag; the
    // flag is given back before a key that depends on it.
    bool editorFocused()
    {
        return QTest::qWaitFor([&] { return window->focusWidget() == view->editor() && view->controller().isTextFieldFocused(); },
                               kWaitMs);
    }
    void pressReturn()
    {
        view->controller().setIsTextFieldFocused(true);
        QTest::keyClick(view->editor(), Qt::Key_Return);
    }

    FakeHttpServer web;
    std::shared_ptr<FakeAuthClient> auth;
    std::unique_ptr<AppViewModel> model;
    QWidget* window = nullptr;
    ChatView* view = nullptr;
    int popoverShown = 0;
};

// Kept for a look when ORBIQUELL_SAVE_SCREENSHOTS names a folder.
void saveShot(const QImage& image, const QString& name)
{
    if (qEnvironmentVariableIsSet("ORBIQUELL_SAVE_SCREENSHOTS"))
        image.save(qEnvironmentVariable("ORBIQUELL_SAVE_SCREENSHOTS") + QLatin1Char('/') + name + QStringLiteral(".png"));
}

bool isBlank(const QImage& image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixel(x, y) != first)
                return false;
    return true;
}

}  // namespace

// The first frame of an empty chat already has its top bar: it is drawn from the first paint,
// not faded in after it.
TEST_F(ChatScreen, TheFirstFrameOfAnEmptyChatHasItsTopBar)
{
    window = new QWidget;
    window->resize(750, 550);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    view = new ChatView(model.get(), [] {}, window);
    layout->addWidget(view);
    // Whatever the first paint draws, it draws with the bar's opacity right after the show.
    window->show();
    EXPECT_EQ(view->topBarOpacity(), 1.0);
    const QImage first = view->grab().toImage();
    EXPECT_EQ(view->topBarOpacity(), 1.0);
    // The header's band holds ink (its buttons and wordmark), not the bare background.
    const QRgb background = first.pixel(first.width() / 2, first.height() - 3);
    int ink = 0;
    for (int y = 0; y < 40 * first.devicePixelRatio(); ++y)
        for (int x = 0; x < first.width(); ++x)
            ink += qAbs(qGray(first.pixel(x, y)) - qGray(background)) > 80;
    EXPECT_GT(ink, 50);
}

// An empty chat shows the introduction until a chat has been saved, and again once none is left.
TEST_F(ChatScreen, IntroductionOnlyWhileNoChatIsSaved)
{
    show();
    ASSERT_TRUE(view->introduction()->isVisible());
    QStringList texts;
    for (const QLabel* label : view->introduction()->findChildren<QLabel*>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("Get started with chat:")));
    EXPECT_EQ(texts.count(QStringLiteral("•")), 3);
    // The empty chat keeps the top bar shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->topBarOpacity() == 1.0; }, kWaitMs));

    QDir().mkpath(Paths::chatHistoryDir());
    QFile saved(QDir(Paths::chatHistoryDir()).filePath(QStringLiteral(".hidden")));
    ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
    saved.close();
    model->setChatMessages({});
    EXPECT_FALSE(view->introduction()->isVisible());
    EXPECT_TRUE(view->rows().isEmpty());
    QFile::remove(saved.fileName());
    model->setChatMessages({});
    EXPECT_TRUE(view->introduction()->isVisible());
}

// Return sends what was typed; the reply streams into its own row, which gets its card from the
// first piece on; the input is held while it arrives and the chat is saved at its end.
TEST_F(ChatScreen, TypedMessageStreamsItsReplyIntoTheList)
{
    FakeResponse reply;
    reply.chunks = {piece("Hello"), piece(" world")};
    reply.chunkDelayMs = 400;
    reply.delayMs = 300;
    web.route("POST", "/api/chat", reply);
    show();
    ASSERT_TRUE(editorFocused());

    type(QStringLiteral(" \t "));
    EXPECT_FALSE(view->sendButton()->isEnabled());
    pressReturn();
    EXPECT_TRUE(model->chatMessages().isEmpty());
    view->controller().setMessageText(QString());
    type(QStringLiteral("Hi"));
    EXPECT_TRUE(view->sendButton()->isEnabled());
    EXPECT_FALSE(view->placeholder()->isVisible());

    pressReturn();
    ASSERT_EQ(view->rows().size(), 2);
    EXPECT_EQ(view->rows().at(0)->message().content, QStringLiteral("Hi"));
    EXPECT_FALSE(view->rows().at(1)->hasReplyCard());
    EXPECT_TRUE(view->editor()->toPlainText().isEmpty());
    EXPECT_TRUE(view->placeholder()->isVisible());
    EXPECT_FALSE(view->sendButton()->isEnabled());
    EXPECT_FALSE(view->paperclipButton()->isEnabled());
    EXPECT_FALSE(view->introduction()->isVisible());

    ASSERT_TRUE(QTest::qWaitFor([&] { return view->rows().at(1)->hasReplyCard(); }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->controller().isReceivingMessage(); }, kWaitMs));
    EXPECT_EQ(view->rows().at(1)->message().content, QStringLiteral("Hello world"));
    EXPECT_TRUE(view->paperclipButton()->isEnabled());
    EXPECT_TRUE(QFile::exists(QDir(Paths::chatHistoryDir()).filePath(uuidText(*model->currentChatId()) + ".json")));
    EXPECT_FALSE(isBlank(view->grab().toImage()));
}

// A reply with math streamed into the chat in token-sized pieces ends drawn exactly as the same
// reply shown whole when the chat is shown again, in light and after a live switch to dark.
TEST_F(ChatScreen, AStreamedReplyIsDrawnAsTheSameReplyShownWhole)
{
    const QString text = QStringLiteral("Steps with $x^2$:\n\n1. Install\n\n2. Edit $\\frac{a}{b}$\n\n- a\n- b\n\n- c\n\n"
                                        "$$\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}$$\n\n```\nint x = 1;\n```\n\nSee [the docs][1].\n\n"
                                        "[1]: https://example.org/docs");
    FakeResponse reply;
    for (const QString& token : streamedPieces(text, StreamMode::tokens))
        reply.chunks.append(piece(token));
    reply.chunkDelayMs = 5;
    web.route("POST", "/api/chat", reply);
    show();
    ASSERT_TRUE(editorFocused());
    type(QStringLiteral("Explain"));
    pressReturn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->controller().isReceivingMessage() && view->rows().size() == 2; }, kWaitMs));
    ASSERT_EQ(view->rows().at(1)->message().content, text);
    const auto replyPage = [&] { return qobject_cast<AssistantMarkdownMathView*>(view->rows().at(1)->bubble()->contentView()); };
    const QString done = QStringLiteral("window.pendingOrbiquellMarkdown === %1 && !orbiquellLoopRunning && !orbiquellTextIsNew"
                                        " && document.querySelectorAll('#content mjx-container').length === 3")
                             .arg(LatexRendererView::javaScriptStringLiteral(text));
    AssistantMarkdownMathView* streamed = replyPage();
    ASSERT_TRUE(streamed);
    ASSERT_TRUE(waitForScript(streamed->webView(), done, kWaitMs));

    // The same chat on a second screen beside it: each reply rendered from its whole text at once.
    QWidget* streamedWindow = window;
    window = nullptr;
    show();
    window->move(streamedWindow->x(), streamedWindow->y() + 20);
    AssistantMarkdownMathView* whole = replyPage();
    ASSERT_TRUE(whole);
    ASSERT_NE(whole, streamed);
    ASSERT_TRUE(waitForScript(whole->webView(), done, kWaitMs));

    // Ink of the page's text: pixels lighter than 200 and darker than 60 where it is opaque.
    const auto ink = [](const QImage& image) {
        QPair<int, int> lightAndDark;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (qAlpha(pixel) > 200 && qGray(pixel) > 200)
                    ++lightAndDark.first;
                if (qAlpha(pixel) > 200 && qGray(pixel) < 60)
                    ++lightAndDark.second;
            }
        return lightAndDark;
    };
    // Both pages draw what they show a moment later: they are compared once they agree.
    QImage streamedImage;
    QImage wholeImage;
    const auto drawnAlike = [&](const std::function<bool(const QImage&)>& looks) {
        return QTest::qWaitFor(
            [&] {
                streamedImage = drawnPage(streamed->webView()).image;
                wholeImage = drawnPage(whole->webView()).image;
                return streamedImage == wholeImage && looks(wholeImage);
            },
            kWaitMs);
    };
    EXPECT_TRUE(drawnAlike([&](const QImage& image) { return ink(image).second > 200; }));
    saveShot(window->grab().toImage(), QStringLiteral("chat-streamed-reply-light"));

    // Dark, switched while the replies are on screen: their text turns light, alike in both.
    QPalette dark = QApplication::palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, Qt::white);
    QApplication::setPalette(dark);
    for (AssistantMarkdownMathView* page : {streamed, whole})
        ASSERT_TRUE(waitForScript(page->webView(), QStringLiteral("getComputedStyle(document.body).color === 'rgb(245, 245, 247)'"), kWaitMs));
    EXPECT_TRUE(drawnAlike([&](const QImage& image) { return ink(image).first > 200 && ink(image).second == 0; }))
        << "light ink " << ink(wholeImage).first << ", dark ink " << ink(wholeImage).second;
    saveShot(window->grab().toImage(), QStringLiteral("chat-streamed-reply-dark"));
    delete streamedWindow;
}

// Ctrl+N in the editor starts a new chat; with Shift as well it is left to the editor.
TEST_F(ChatScreen, ControlNStartsANewChat)
{
    model->setChatMessages({message("q", true), message("a", false)});
    model->setCurrentView(ViewType::chat);
    show();
    ASSERT_TRUE(editorFocused());
    const QUuid before = *model->currentChatId();
    QTest::keyClick(view->editor(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(model->chatMessages().size(), 2);
    QTest::keyClick(view->editor(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(model->chatMessages().isEmpty());
    EXPECT_NE(*model->currentChatId(), before);
    EXPECT_EQ(model->currentView(), ViewType::chat);
}

TEST_F(ChatScreen, EditorBoxGrowsWithItsTextUpToItsLimitAndShrinksAfterSending)
{
    web.route("POST", "/api/chat", FakeResponse::text(piece("ok")));
    show();
    EXPECT_EQ(view->editorBox()->height(), EditorHeight::minimum);
    int previous = view->editorBox()->height();
    for (int line = 0; line < 14; ++line) {
        type(QStringLiteral("line"));
        QTest::keyClick(view->editor(), Qt::Key_Return, Qt::ShiftModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->editorBox()->height() == view->controller().textEditorHeight(); }, kWaitMs));
        EXPECT_GE(view->editorBox()->height(), previous);
        previous = view->editorBox()->height();
    }
    EXPECT_EQ(previous, EditorHeight::maximum);
    EXPECT_EQ(view->controller().messageText().count(QLatin1Char('\n')), 14);
    pressReturn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->editorBox()->height() == EditorHeight::minimum; }, kWaitMs));
}

// Waiting files show as chips in order; a chip's button removes its file and the last one
// takes the row away. Files picked in the open panel join them and the popover comes back.
TEST_F(ChatScreen, AttachmentChipsAndTheOpenPanel)
{
    QTemporaryDir dir;
    for (const char* name : {"c.png", "d.jpg"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("img");
    }
    model->setSelectedFiles({{"a.png", "/tmp/a.png", 10}, {"b.heic", "/tmp/b.heic", 20}});
    show();
    EXPECT_TRUE(view->chipsRow()->isVisible());
    EXPECT_EQ(view->chipNames(), (QStringList{"a.png", "b.heic"}));
    QTest::mouseClick(view->chipRemoveButtons().first(), Qt::LeftButton);
    EXPECT_EQ(view->chipNames(), (QStringList{"b.heic"}));
    QTest::mouseClick(view->chipRemoveButtons().first(), Qt::LeftButton);
    EXPECT_TRUE(model->selectedFiles().isEmpty());
    EXPECT_FALSE(view->chipsRow()->isVisible());

    QTest::mouseClick(view->paperclipButton(), Qt::LeftButton);
    QFileDialog* panel = view->openPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFiles);
    panel->setDirectory(dir.path());
    panel->selectFile(QStringLiteral("\"c.png\" \"d.jpg\""));
    QMetaObject::invokeMethod(panel, "accept");
    ASSERT_TRUE(QTest::qWaitFor([&] { return popoverShown == 1; }, kWaitMs));
    EXPECT_EQ(view->chipNames(), (QStringList{"c.png", "d.jpg"}));

    // Fifteen file names in the chat: the paperclip is disabled.
    QStringList names;
    for (int i = 0; i < 15; ++i)
        names.append(QStringLiteral("f%1.png").arg(i));
    model->setChatMessages({message("files", true, names), message("ok", false)});
    EXPECT_FALSE(view->paperclipButton()->isEnabled());
}

// The paperclip asks the desktop's dialog for several pictures at once, starting at home and then
// where the last ones were; the local files it answers join the chips, anything else is left out.
// A request the desktop takes and never answers leaves the paperclip working: the next click
// asks again.
TEST_F(ChatScreen, AttachingAsksTheDesktopsDialogForSeveralPictures)
{
    QTemporaryDir dir;
    QStringList uris;
    for (const char* name : {"c.png", "d.jpg"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("img");
        uris << QUrl::fromLocalFile(f.fileName()).toString();
    }
    uris << QStringLiteral("sftp://server/e.png");
    PrivateSessionBus bus;
    FakePortal portal(bus.connect(QStringLiteral("desktop")));
    ASSERT_TRUE(portal.isServing());
    const QString chooser = QStringLiteral("org.freedesktop.portal.FileChooser");
    portal.on(chooser, QStringLiteral("OpenFile"), [](const QDBusMessage& call) {
        return call.createReply(QVariant::fromValue(QDBusObjectPath(FakePortal::requestPath(call))));
    });
    FileChooser::setPortalBus(bus.connect(QStringLiteral("app")));
    show();
    QTest::mouseClick(view->paperclipButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal.calls(chooser, QStringLiteral("OpenFile")).size() == 1; }, kWaitMs));

    portal.answerWithRequest(chooser, QStringLiteral("OpenFile"), 0,
                             [uris](const QDBusMessage&) { return QVariantMap{{QStringLiteral("uris"), uris}}; });
    QTest::mouseClick(view->paperclipButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popoverShown == 1; }, kWaitMs));
    EXPECT_EQ(view->chipNames(), (QStringList{"c.png", "d.jpg"}));
    EXPECT_FALSE(view->openPanel());
    const QDBusMessage call = portal.calls(chooser, QStringLiteral("OpenFile")).value(1);
    EXPECT_EQ(call.arguments().value(1).toString(), QStringLiteral("Attach images"));
    const auto options = qdbus_cast<QVariantMap>(call.arguments().value(2));
    EXPECT_EQ(options.value(QStringLiteral("multiple")), QVariant(true));
    EXPECT_EQ(options.value(QStringLiteral("current_folder")).toByteArray(), QFile::encodeName(QDir::homePath()) + QByteArray(1, '\0'));
    EXPECT_EQ(options.value(QStringLiteral("filters")).value<QDBusArgument>().currentSignature(), QStringLiteral("a(sa(us))"));

    portal.answerWithRequest(chooser, QStringLiteral("OpenFile"), 1, nullptr);
    QTest::mouseClick(view->paperclipButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal.calls(chooser, QStringLiteral("OpenFile")).size() == 3; }, kWaitMs));
    const auto again = qdbus_cast<QVariantMap>(portal.calls(chooser, QStringLiteral("OpenFile")).last().arguments().value(2));
    EXPECT_EQ(again.value(QStringLiteral("current_folder")).toByteArray(), QFile::encodeName(dir.path()) + QByteArray(1, '\0'));
}

TEST_F(ChatScreen, TooLargeChatShowsTheBannerWhoseButtonStartsANewChat)
{
    model->setChatMessages({message(QString(5001, QLatin1Char('a')), true), message(QString(), false)});
    show();
    EXPECT_TRUE(view->banner()->isVisible());
    type(QStringLiteral("more"));
    EXPECT_FALSE(view->sendButton()->isEnabled());
    EXPECT_FALSE(view->paperclipButton()->isEnabled());
    const QUuid before = *model->currentChatId();
    QTest::mouseClick(view->bannerNewChatButton(), Qt::LeftButton);
    EXPECT_TRUE(model->chatMessages().isEmpty());
    EXPECT_NE(*model->currentChatId(), before);
    EXPECT_FALSE(view->banner()->isVisible());
    EXPECT_TRUE(view->editor()->toPlainText().isEmpty());
}

// A failed reply puts its card over the screen below the top bar's strip; the editor is
// read-only and the top bar stays; New Chat takes the card away at once.
TEST_F(ChatScreen, FailedReplyShowsTheErrorCardUntilANewChat)
{
    web.route("POST", "/api/chat", FakeResponse::json("{}", 402));
    model->setChatMessages({message("earlier", true), message("answer", false)});
    show();
    type(QStringLiteral("again"));
    pressReturn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->errorLayer() != nullptr; }, kWaitMs));
    auto* card = view->errorLayer()->findChild<ChatErrorView*>();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->type(), ErrorType::usageLimit);
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(view->errorLayer()->geometry(), view->rect());
    EXPECT_GE(card->geometry().top(), 50);
    EXPECT_TRUE(view->editor()->isDisabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->topBarOpacity() == 1.0; }, kWaitMs));
    // The bar and the model card lie in front of the error layer.
    const QObjectList& children = view->children();
    EXPECT_GT(children.indexOf(view->topBar()), children.indexOf(view->errorLayer()));
    EXPECT_GT(children.indexOf(view->tooltipOverlay()), children.indexOf(view->topBar()));

    QTest::mouseClick(view->topBarButton(QStringLiteral("plus.bubble")), Qt::LeftButton);
    EXPECT_FALSE(view->errorLayer());
    EXPECT_FALSE(view->editor()->isDisabled());
    EXPECT_TRUE(model->chatMessages().isEmpty());
}

TEST_F(ChatScreen, ScreenSpringsFromNarrowToWideOnceShown)
{
    const struct {
        bool large;
        int from, to, height;
    } cases[] = {{false, 550, 650, 450}, {true, 650, 750, 550}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.large);
        Preferences::shared().setValue(PrefKey::chatWindowSizeLarge, c.large);
        ChatView screen(model.get(), [] {});
        EXPECT_EQ(screen.width(), c.from);
        EXPECT_EQ(screen.height(), c.height);
        screen.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen.width() == c.to; }, kWaitMs));
        EXPECT_EQ(screen.height(), c.height);
    }
}

TEST_F(ChatScreen, NavigationAndTheModelMenuKeepTheTopBar)
{
    model->setChatMessages({message("q", true), message("a", false)});
    show();
    view->controller().setTopBarGeometrySources([] { return QPoint(-1000, -1000); },
                                                 []() -> std::optional<QRect> { return QRect(0, 0, 650, 450); });
    // Not forced with messages and the pointer away: the bar is hidden...
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->topBarOpacity() == 0.0; }, kWaitMs));
    // ...except while the model menu is open (as the selector tells the model service).
    ModelService::shared().setIsModelSelectorOpen(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->topBarOpacity() == 1.0; }, kWaitMs));
    ModelService::shared().setIsModelSelectorOpen(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->topBarOpacity() == 0.0; }, kWaitMs));

    view->controller().setTopBarGeometrySources([] { return QPoint(100, 40); },
                                                 []() -> std::optional<QRect> { return QRect(0, 0, 650, 450); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->topBarOpacity() == 1.0; }, kWaitMs));
    QTest::mouseClick(view->topBarButton(QStringLiteral("clock.arrow.circlepath")), Qt::LeftButton);
    EXPECT_EQ(model->currentView(), ViewType::chatHistory);
    QTest::mouseClick(view->topBarButton(QStringLiteral("chevron.left")), Qt::LeftButton);
    EXPECT_EQ(model->currentView(), ViewType::history);
}

TEST_F(ChatScreen, SnipHandedToTheChatStandsAfterTwoLineBreaksWithTheCaretAtTheStart)
{
    model->setTempLatexForChat(QStringLiteral("x^2"));
    show();
    ASSERT_TRUE(editorFocused());
    EXPECT_EQ(view->editor()->toPlainText(), QStringLiteral("\n \nx^2"));
    EXPECT_FALSE(view->placeholder()->isVisible());
    EXPECT_FALSE(model->tempLatexForChat());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->editor()->textCursor().position() == 0; }, kWaitMs));

    // A click on the list that no control takes moves the focus away from the editor.
    QTest::mouseClick(view->messageList()->viewport(), Qt::LeftButton, {}, QPoint(20, 200));
    EXPECT_FALSE(view->controller().isTextFieldFocused());
    EXPECT_FALSE(view->editor()->hasFocus());
}

TEST_F(ChatScreen, LogoFollowsTheAppearance)
{
    show();
    auto* logo = view->topBar()->findChild<QLabel*>(QStringLiteral("wordmark"));
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->property("scheme").toString(), QStringLiteral("light"));
    QPalette dark = QApplication::palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, Qt::white);
    QApplication::setPalette(dark);
    ASSERT_TRUE(QTest::qWaitFor([&] { return logo->property("scheme").toString() == QStringLiteral("dark"); }, kWaitMs));
}

// The input filter changes the composer's text; the editor always shows what Return sends,
// with the caret where the user was typing.
TEST_F(ChatScreen, TheEditorShowsExactlyWhatWillBeSent)
{
    web.route("POST", "/api/chat", FakeResponse::text(piece("ok")));
    enum class How { key, inputMethod, paste };
    const QString a4500(4500, QLatin1Char('a'));
    const QString a5000(5000, QLatin1Char('a'));
    const QString c1000(1000, QLatin1Char('c'));
    const QString grinning = QString::fromUtf16(u"\U0001F600");
    const struct {
        const char* what;
        QString before;
        int caret;
        How how;
        QString inserted;
        QString shown;
        int caretAfter;
    } cases[] = {
        {"an emoji into empty text", QString(), 0, How::inputMethod, grinning, QString(), 0},
        {"an emoji after text", "hello", 5, How::inputMethod, grinning, "hello", 5},
        {"an emoji inside text", "hello", 2, How::inputMethod, grinning, "hello", 2},
        {"one letter past 5000", a5000, 5000, How::key, "b", a5000, 5000},
        {"a paste of 1000 past 5000", a4500, 4500, How::paste, c1000, a4500 + c1000.left(500), 5000},
        {"a paste of 1000 at the start of 4500", a4500, 0, How::paste, c1000, c1000 + a4500.left(4000), 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(showAnotherNewChat());
        KeyboardResponsiveTextEditor* editor = view->editor();
        editor->setPlainText(c.before);
        QTextCursor at = editor->textCursor();
        at.setPosition(c.caret);
        editor->setTextCursor(at);

        switch (c.how) {
        case How::key:
            QTest::keyClicks(editor, c.inserted);
            break;
        case How::inputMethod: {
            QInputMethodEvent commit;
            commit.setCommitString(c.inserted);
            QApplication::sendEvent(editor, &commit);
            break;
        }
        case How::paste:
            editor->insertPlainText(c.inserted);  // what a paste of plain text does
            break;
        }

        EXPECT_EQ(editor->toPlainText(), c.shown);
        EXPECT_EQ(view->controller().messageText(), c.shown);
        EXPECT_EQ(editor->textCursor().position(), c.caretAfter);
        EXPECT_EQ(view->placeholder()->isVisible(), c.shown.isEmpty());
        EXPECT_EQ(view->sendButton()->isEnabled(), !c.shown.isEmpty());

        pressReturn();
        if (c.shown.isEmpty()) {
            EXPECT_TRUE(model->chatMessages().isEmpty());
            continue;
        }
        ASSERT_FALSE(model->chatMessages().isEmpty());
        EXPECT_EQ(model->chatMessages().first().content, c.shown);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->controller().isReceivingMessage(); }, kWaitMs));
    }
}

// A stored chat may hold two messages of one id; every row of it goes when another chat opens.
TEST_F(ChatScreen, EveryRowOfAClosedChatGoesAlsoWithTwoMessagesOfOneId)
{
    ChatMessage question = message(QStringLiteral("Which is larger?"), true);
    ChatMessage answer = message(QStringLiteral("The second one."), false);
    answer.id = question.id;
    const ChatMessage again = message(QStringLiteral("Why?"), true);
    const ChatHistoryItem stored =
        ChatHistoryItem::fromConversation(QUuid::createUuid(), {question, answer, again}, QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(stored.write(Paths::chatHistoryDir()));  // a saved chat: no introduction after New Chat
    model->loadChat(stored);
    show();
    ASSERT_EQ(view->rows().size(), 3);
    EXPECT_EQ(view->rows().at(1)->message().content, answer.content);
    // The rows follow the message list in place when it changes, duplicates included.
    model->setChatMessages({answer, question});
    ASSERT_EQ(view->rows().size(), 2);
    EXPECT_EQ(view->rows().at(0)->message().content, answer.content);
    EXPECT_EQ(view->rows().at(1)->message().content, question.content);
    model->loadChat(stored);
    ASSERT_EQ(view->rows().size(), 3);

    QTest::mouseClick(view->topBarButton(QStringLiteral("plus.bubble")), Qt::LeftButton);
    EXPECT_TRUE(model->chatMessages().isEmpty());
    EXPECT_TRUE(view->rows().isEmpty());
    EXPECT_TRUE(view->messageList()->widget()->findChildren<MessageRow*>().isEmpty());
    EXPECT_FALSE(view->introduction()->isVisible());
    EXPECT_TRUE(isBlank(view->messageList()->viewport()->grab().toImage())) << "no stale bubble is drawn";
}

// After a failed reply, a chat started elsewhere (the new-chat hot key, a snip sent to the chat)
// starts without the old error card and takes typing.
TEST_F(ChatScreen, AChatStartedElsewhereStartsWithoutTheOldError)
{
    web.route("POST", "/api/chat", FakeResponse::json("{}", 402));
    QTemporaryDir snips;
    const QString snipPath = snips.filePath(QStringLiteral("screenshot_1.png"));
    QImage(8, 8, QImage::Format_RGB32).save(snipPath);
    const struct {
        const char* what;
        std::function<void()> start;
        QStringList chips;
    } cases[] = {
        {"the new-chat hot key", [&] { model->showNewChat(); }, {}},
        {"a snip sent to the chat",
         [&] {
             model->newChat();
             model->setSelectedFiles({SelectedFile{QStringLiteral("screenshot_1.png"), snipPath, QFileInfo(snipPath).size()}});
             model->setCurrentView(ViewType::chat);
         },
         {QStringLiteral("screenshot_1.png")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(showAnotherNewChat());
        type(QStringLiteral("first"));
        pressReturn();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->errorLayer() != nullptr; }, kWaitMs));
        ASSERT_TRUE(view->editor()->isDisabled());

        c.start();
        EXPECT_EQ(view->controller().chatError(), std::nullopt);
        EXPECT_FALSE(view->errorLayer());
        EXPECT_FALSE(view->editor()->isDisabled());
        EXPECT_EQ(view->controller().totalChatFileSize(), 0);
        EXPECT_EQ(view->chipNames(), c.chips);
        ASSERT_TRUE(editorFocused());
        type(QStringLiteral("second"));
        EXPECT_EQ(view->editor()->toPlainText(), QStringLiteral("second"));
        EXPECT_TRUE(view->sendButton()->isEnabled());
    }
}

// The chat history loads reply pages while it shows: the first replies of a chat opened from it
// show in pages loaded before the click, the next waits its turn, and the chat keeps a page for
// its next reply once the history went.
TEST_F(ChatScreen, AChatOpenedFromTheHistoryShowsItsFirstRepliesInPagesLoadedBeforeTheClick)
{
    QList<ChatMessage> messages;
    for (int i = 0; i <= ChatHistoryView::openedChatSparePages; ++i) {
        messages.append(message(QStringLiteral("Question %1").arg(i), true));
        messages.append(message(QStringLiteral("Answer %1 is $x_%1$.").arg(i), false));
    }
    const ChatHistoryItem stored = ChatHistoryItem::fromConversation(QUuid::createUuid(), messages, QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(stored.write(Paths::chatHistoryDir()));
    window = new QWidget;
    window->resize(750, 550);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* history = new ChatHistoryView(model.get(), window);
    layout->addWidget(history);
    window->show();
    const auto waiting = [&] { return history->findChildren<AssistantMarkdownMathView*>(); };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<AssistantMarkdownMathView*> spares = waiting();
            return spares.size() == ChatHistoryView::openedChatSparePages
                   && std::all_of(spares.begin(), spares.end(), [](auto* page) { return page->isPageLoaded(); });
        },
        60000));

    // The click, as the root view answers it: the chat screen made, then the history gone.
    model->loadChat(stored);
    view = new ChatView(model.get(), [] {}, window);
    QList<AssistantMarkdownMathView*> pages;
    for (MessageRow* row : view->rows())
        if (auto* page = qobject_cast<AssistantMarkdownMathView*>(row->bubble()->contentView()))
            pages.append(page);
    ASSERT_EQ(pages.size(), ChatHistoryView::openedChatSparePages + 1);
    for (int i = 0; i < pages.size(); ++i)
        EXPECT_EQ(pages[i]->isPageLoaded(), i < ChatHistoryView::openedChatSparePages) << i;
    layout->removeWidget(history);
    history->hide();
    history->deleteLater();
    layout->addWidget(view);
    view->show();
    for (AssistantMarkdownMathView* page : pages)
        EXPECT_TRUE(waitForScript(page->webView(), QStringLiteral("document.querySelectorAll('#content mjx-container').length === 1"
                                                                  " && !orbiquellLoopRunning"),
                                  60000));
    EXPECT_TRUE(QTest::qWaitFor([] { return AssistantMarkdownMathView::sparePageCount() == 1; }, kWaitMs));
    const QList<AssistantMarkdownMathView*> spares = view->findChildren<AssistantMarkdownMathView*>();
    EXPECT_EQ(std::count_if(spares.begin(), spares.end(), [](auto* page) { return page->isSpare(); }), 1);
}
