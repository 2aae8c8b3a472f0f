/*
 * Drives the chat controller end to end against HTTP fakes and a real view model, then compares
 * three results: the messages held in memory, the requests the fake server recorded and the chat
 * file on disk. A typical test scripts the answer to the chat route, sends a message, waits until
 * the controller stops receiving and then reads those results. The controller starts the exchange,
 * but the messages live in the view model, so a reply can be followed after a switch of chat or
 * after the controller is gone. Tests of keys, snips and the top bar call appear() first, because
 * the monitors and polls run between appear() and disappear().
 */
#include "../services/NetworkTestSupport.h"
#include "FakeAuthClient.h"
#include "app/AppViewModel.h"
#include "app/ChatHistoryItem.h"
#include "chat/ChatController.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/WallClock.h"
#include "services/ModelService.h"
#include "services/ReplyBounds.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// An upper limit for waits on asynchronous results, not a delay. Scripted replies, with gaps of up
// to 600 ms between pieces, have to fit well inside it.
constexpr int kWaitMs = 20000;

// Builds one line of a streamed reply: piece("ok") gives {"content":"ok"} and a newline. The
// compact form matters, since indented JSON would put line breaks inside the object.
QByteArray piece(const QString& text)
{
    return QJsonDocument(QJsonObject{{"content", text}}).toJson(QJsonDocument::Compact) + "\n";
}

// The tests for "nothing saved" look for this very path, so it has to stay equal to the name the
// app writes. With a wrong name those checks would pass for no reason; the tests that read a chat
// back would then fail.
QString chatFile(const QUuid& id)
{
    return QDir(Paths::chatHistoryDir()).filePath(uuidText(id) + ".json");
}

// Gives nullopt when the file cannot be opened, so callers assert on the result before they read
// its messages.
std::optional<ChatHistoryItem> storedChat(const QUuid& id)
{
    QFile file(chatFile(id));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return ChatHistoryItem::decode(file.readAll());
}

// The messages array of a recorded chat request.
QJsonArray sentMessages(const RecordedRequest& request)
{
    // Qt's conversions do not fail here: a body that is not a JSON object, or has no such key,
    // gives an empty array. Callers therefore check the size before they index.
    return QJsonDocument::fromJson(request.body).object().value("messages").toArray();
}

// A signed-in user, the web API fake with one cloud model, a fresh application state and the
// chat screen's controller on it.
class ChatPipeline : public ::testing::Test {
protected:
    // The order counts: the fakes and the catalogue route must be in place before the wait,
    // because a selected model can only come from that catalogue. A failed assertion here makes
    // GoogleTest skip the test body, so the bodies can use the controller without a null check.
    void SetUp() override
    {
        auth = FakeAuthClient::install();
        NetTest::useWebAPI(web);
        web.route("GET", "/api/available-models", FakeResponse::json(NetTest::catalogueBody({"cloud-1"})));
        ASSERT_TRUE(NetTest::waitFor([] { return ModelService::shared().selectedModel().has_value(); }, kWaitMs));
        viewModel = std::make_unique<AppViewModel>(nullptr);
        // Tests dereference currentChatId() without checking it, relying on the chat opened here.
        viewModel->newChat();
        chat = std::make_unique<ChatController>(viewModel.get(), [this] { ++popoverShown; });
    }

    // Turns each string into a chunk of its own, sent delayMs apart; the whole reply is the
    // strings joined. A later call replaces the earlier route, and the gaps give a test time to
    // act in the middle of a reply.
    void streamReply(const QStringList& pieces, int delayMs = 150)
    {
        FakeResponse reply;
        for (const QString& text : pieces)
            reply.chunks.append(piece(text));
        reply.chunkDelayMs = delayMs;
        web.route("POST", "/api/chat", reply);
    }

    // The result tells whether the controller took the message, not whether a reply came. After a
    // refusal the text is still in the composer.
    bool send(const QString& text)
    {
        chat->setMessageText(text);
        return chat->sendMessage();
    }

    // Meaningful only after a send that returned true, as an idle controller meets the condition
    // at once. It goes through the controller, so it cannot be used once that has been destroyed.
    bool waitUntilIdle() { return NetTest::waitFor([&] { return !chat->isReceivingMessage(); }, kWaitMs); }

    // Needs at least one message, because last() must not be called on an empty list. It reads
    // from the view model and so also works without a controller.
    const ChatMessage& lastMessage() const { return viewModel->chatMessages().last(); }

    // Members are destroyed in reverse order: the controller goes before the view model it points
    // to, and both go before the web server and the auth fake.
    std::shared_ptr<FakeAuthClient> auth;
    FakeHttpServer web;
    std::unique_ptr<AppViewModel> viewModel;
    std::unique_ptr<ChatController> chat;
    int popoverShown = 0;
};

TEST_F(ChatPipeline, ReplyStreamsIntoThePlaceholderAndTheChatIsSavedAtTheEnd)
{
    // The 300 ms gaps keep the pieces apart, which lets the test demand exactly three growing
    // snapshots further down. Pieces that arrive together may be merged into one change.
    streamReply({"The answer ", "is ", "$4$."}, 300);
    const QUuid chatId = *viewModel->currentChatId();
    QStringList seen;
    QObject::connect(viewModel.get(), &AppViewModel::chatMessageChanged,
                     [&](qsizetype index) { seen.append(viewModel->chatMessages().at(index).content); });

    ASSERT_TRUE(send("  What is 2+2?\n"));
    // The user's message as typed, then the empty assistant placeholder that receives the reply.
    ASSERT_EQ(viewModel->chatMessages().size(), 2);
    EXPECT_EQ(viewModel->chatMessages()[0].content, "  What is 2+2?\n");
    EXPECT_TRUE(viewModel->chatMessages()[0].isUser);
    EXPECT_EQ(lastMessage().content, "");
    EXPECT_FALSE(lastMessage().isUser);
    EXPECT_EQ(chat->streamingMessageId(), lastMessage().id);
    EXPECT_TRUE(chat->isReceivingMessage());
    EXPECT_EQ(chat->messageText(), "");
    EXPECT_TRUE(chat->isPlaceholderVisible());
    EXPECT_FALSE(chat->canSend());

    // With the first piece in, two more are still due, so the check for the file falls in the
    // middle of the stream.
    ASSERT_TRUE(NetTest::waitFor([&] { return !seen.isEmpty(); }, kWaitMs));
    EXPECT_FALSE(QFile::exists(chatFile(chatId)));  // nothing is written while the reply streams
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(seen, (QStringList{"The answer ", "The answer is ", "The answer is $4$."}));
    EXPECT_EQ(chat->streamingMessageId(), std::nullopt);
    EXPECT_EQ(chat->chatError(), std::nullopt);

    const auto stored = storedChat(chatId);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->messages, viewModel->chatMessages());
    EXPECT_EQ(stored->firstAIResponse, "The answer is $4$.");

    // The new message went once, as the last entry of the conversation.
    const QJsonArray sent = sentMessages(web.requests("/api/chat").first());
    // The view model already held two messages when the request went out; a single entry shows
    // that the empty placeholder is not sent along.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].toObject(), (QJsonObject{{"role", "user"}, {"content", "  What is 2+2?\n"}}));
}

// A fast peer's pieces come many to a read: the reply's message grows through them in order, and
// holds every one of them by the time the reply is over.
TEST_F(ChatPipeline, PiecesThatComeTogetherAllReachTheReplyBeforeItEnds)
{
    QStringList pieces;
    QString expected;
    for (int i = 0; i < 300; ++i) {
        pieces.append(QStringLiteral("piece %1, ").arg(i));
        expected += pieces.last();
    }
    // Without a delay many pieces can land in one read, which is the case under test.
    streamReply(pieces, 0);
    QStringList seen;
    QObject::connect(viewModel.get(), &AppViewModel::chatMessageChanged,
                     [&](qsizetype index) { seen.append(viewModel->chatMessages().at(index).content); });
    QString atEnd;
    // Takes the text at the moment the receiving flag drops. Reading it after the wait would also
    // accept pieces that were added too late.
    QObject::connect(chat.get(), &ChatController::isReceivingMessageChanged, [&] {
        if (!chat->isReceivingMessage())
            atEnd = lastMessage().content;
    });
    ASSERT_TRUE(send("Count"));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(chat->chatError(), std::nullopt);
    EXPECT_EQ(atEnd, expected);
    ASSERT_FALSE(seen.isEmpty());
    // The number of changes depends on how the pieces were grouped, so only growth is checked:
    // "piece 0, " may be followed by "piece 0, piece 1, " or by a longer text, but not by an
    // equal, shorter or different one.
    for (qsizetype i = 1; i < seen.size(); ++i)
        ASSERT_TRUE(seen[i].startsWith(seen[i - 1]) && seen[i].size() > seen[i - 1].size()) << "change " << i;
    EXPECT_EQ(seen.last(), expected);
}

// One HTTP status and the error kind it must lead to. The name becomes part of the test's name, so
// it has to be unique and made of letters and digits.
struct FailureCase {
    const char* name;
    int status;
    ErrorType kind;
};

// GoogleTest finds this overload through the type's namespace and prints the case name in place of
// the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ChatFailures : public ChatPipeline, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ChatFailures, ShowTheCardOfTheKindAndSaveNothing)
{
    // The body is the same for each case, so the status alone decides the error kind.
    web.route("POST", "/api/chat", FakeResponse::json(R"({"error":"no"})", GetParam().status));
    const QUuid chatId = *viewModel->currentChatId();
    ASSERT_TRUE(send("Hello"));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(chat->chatError(), GetParam().kind);
    ASSERT_EQ(viewModel->chatMessages().size(), 2);
    EXPECT_EQ(lastMessage().content, "");  // kept as it arrived: empty
    EXPECT_FALSE(QFile::exists(chatFile(chatId)));
    // The chat holds two messages here, so the rule that an empty chat shows the bar cannot be
    // what keeps it visible.
    chat->appear();
    EXPECT_TRUE(chat->forceTopBarVisible());  // the top bar never hides over an error
}

// A reply that never ends is cut at its bound: the error card, and nothing saved.
TEST_F(ChatPipeline, AnEndlessReplyEndsWithTheErrorCardAndIsNotSaved)
{
    FakeResponse endless;
    // The server repeats this 4000-character piece without end, so the reply can only finish when
    // the client stops reading at its own limit.
    endless.endlessChunk = piece(QString(4000, QLatin1Char('x')));
    web.route("POST", "/api/chat", endless);
    const QUuid chatId = *viewModel->currentChatId();
    ASSERT_TRUE(send("Hello"));
    // Allows more than the usual wait, because the reply has to grow to its limit before the
    // exchange ends.
    ASSERT_TRUE(NetTest::waitFor([&] { return !chat->isReceivingMessage(); }, 30000));
    EXPECT_EQ(chat->chatError(), ErrorType::apiError);
    EXPECT_LE(lastMessage().content.size(), ReplyBounds::maxReplyCharacters);
    EXPECT_FALSE(QFile::exists(chatFile(chatId)));
}

// The name generator yields tests such as
// Cases/ChatFailures.ShowTheCardOfTheKindAndSaveNothing/signIn401. 401 and 403 are separate cases
// that must both give authError.
INSTANTIATE_TEST_SUITE_P(Cases, ChatFailures,
                         ::testing::Values(FailureCase{"usageLimit402", 402, ErrorType::usageLimit},
                                           FailureCase{"signIn401", 401, ErrorType::authError},
                                           FailureCase{"signIn403", 403, ErrorType::authError},
                                           FailureCase{"server500", 500, ErrorType::apiError}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatPipeline, ErrorActionsOpenTheSiteOrSignInAgain)
{
    QList<QUrl> opened;
    // Capturing the addresses keeps a real browser from opening. The controller's opener serves
    // the usage-limit action, while the sign-in page goes through the view model's own opener, set
    // below.
    chat->setUrlOpener([&](const QUrl& url) { opened.append(url); });
    chat->performErrorAction(ErrorType::usageLimit);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].toString(), web.baseUrl());

    QList<QUrl> signInPages;
    viewModel->setUrlOpener([&](const QUrl& url) { signInPages.append(url); });
    // Starts from a signed-in state with a profile, so that the authError action can be seen
    // clearing both before the sign-in page opens.
    viewModel->setIsLoggedIn(true);
    viewModel->setUserProfile(QVariantMap{{"name", "Ada"}});
    chat->performErrorAction(ErrorType::authError);
    EXPECT_FALSE(viewModel->isLoggedIn());
    EXPECT_FALSE(viewModel->userProfile());
    ASSERT_TRUE(NetTest::waitFor([&] { return !signInPages.isEmpty(); }, kWaitMs));
    EXPECT_TRUE(signInPages[0].toString().endsWith("/api/app-auth?action=sign-in&redirect_url=orbiquell://auth"));

    // These kinds have no page to open, so the count must stay at the one from the usage limit.
    for (ErrorType kind : {ErrorType::apiError, ErrorType::unknown, ErrorType::recitation})
        chat->performErrorAction(kind);
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(ChatPipeline, AFailedExchangeIsSavedWithTheNextSuccessfulOne)
{
    // The first request gets a 500 and the second a normal streamed piece, so one conversation
    // holds a failed and a successful exchange.
    web.routeSequence("POST", "/api/chat", {FakeResponse::json("{}", 500), FakeResponse::text(piece("second"))});
    ASSERT_TRUE(send("first question"));
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(chat->chatError(), ErrorType::apiError);
    ASSERT_TRUE(send("second question"));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(chat->chatError(), std::nullopt);

    const QJsonArray sent = sentMessages(web.requests("/api/chat").last());
    // The three entries are the first question, its empty answer and the second question. An empty
    // answer from an earlier exchange is sent, unlike the placeholder of the running one.
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[1].toObject(), (QJsonObject{{"role", "assistant"}, {"content", ""}}));
    const auto stored = storedChat(*viewModel->currentChatId());
    ASSERT_TRUE(stored);
    // Nothing was written after the failure, so all four messages reach the disk with the second
    // exchange.
    ASSERT_EQ(stored->messages.size(), 4);
    EXPECT_EQ(stored->messages[1].content, "");
    EXPECT_EQ(stored->messages[3].content, "second");
    EXPECT_EQ(stored->firstAIResponse, "");  // the first assistant message, empty as it stayed
}

TEST_F(ChatPipeline, LocalChatGoesToOllamaInOnePiece)
{
    FakeHttpServer ollama;
    NetTest::useOllama(ollama);
    // The local answer is a single JSON object with a "response" field, not a series of "content"
    // lines as from the web API.
    ollama.route("POST", "/api/generate", FakeResponse::json(R"({"response":"local answer"})"));
    Preferences::shared().setValue(PrefKey::useLocalLLM, true);
    Preferences::shared().setValue(PrefKey::selectedModel, "llama3");
    ASSERT_TRUE(send("hi there"));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(chat->chatError(), std::nullopt);
    EXPECT_EQ(lastMessage().content, "local answer");
    EXPECT_EQ(ollama.requests("/api/generate").size(), 1);
    EXPECT_TRUE(web.requests("/api/chat").isEmpty());
    EXPECT_TRUE(storedChat(*viewModel->currentChatId()));
}

TEST_F(ChatPipeline, AReplyEndingAfterAnotherChatWasOpenedIsSavedToItsOwnChat)
{
    // Another chat is on disk already.
    ChatMessage question{QUuid::createUuid(), "older question", true, {}};
    ChatMessage answer{QUuid::createUuid(), "older answer", false, {}};
    // A fixed date in the past means that saving this chat again with a current date would change
    // the bytes compared below.
    const ChatHistoryItem other = ChatHistoryItem::fromConversation(QUuid::createUuid(), {question, answer},
                                                                   QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc()));
    ASSERT_TRUE(other.write(Paths::chatHistoryDir()));
    const QByteArray otherBytes = other.encode();

    streamReply({"part one, ", "part two"}, 600);
    const QUuid firstChat = *viewModel->currentChatId();
    ASSERT_TRUE(send("long question"));
    // The switch has to come after the first piece and before the second, 600 ms later, so that
    // the reply is split between the two states.
    ASSERT_TRUE(NetTest::waitFor([&] { return !lastMessage().content.isEmpty(); }, kWaitMs));
    viewModel->loadChat(other);  // the user opens the other chat while the reply streams
    ASSERT_TRUE(waitUntilIdle());

    // The open chat got no piece of the reply and was not saved again.
    EXPECT_EQ(viewModel->chatMessages(), other.messages);
    QFile otherFile(chatFile(other.id));
    ASSERT_TRUE(otherFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(otherFile.readAll(), otherBytes);
    // The first chat holds its whole reply.
    const auto first = storedChat(firstChat);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->messages.size(), 2);
    EXPECT_EQ(first->messages[0].content, "long question");
    EXPECT_EQ(first->messages[1].content, "part one, part two");
    EXPECT_LE(qAbs(first->lastMessageDate.secsTo(WallClock::now())), 60) << "dated by the app's clock";
}

TEST_F(ChatPipeline, TheSameChatOpenedAgainFromItsRecordTakesTheReplyIn)
{
    web.route("POST", "/api/chat", FakeResponse::text(piece("first answer")));
    const QUuid chatId = *viewModel->currentChatId();
    ASSERT_TRUE(send("first"));
    ASSERT_TRUE(waitUntilIdle());
    // This snapshot holds only the first exchange, two messages. Loading it during the second one
    // takes the running question and answer off the list, and they must be put back to reach four.
    const ChatHistoryItem saved = *storedChat(chatId);

    streamReply({"second ", "answer"}, 500);
    ASSERT_TRUE(send("second"));
    ASSERT_TRUE(NetTest::waitFor([&] { return !lastMessage().content.isEmpty(); }, kWaitMs));
    viewModel->loadChat(saved);  // from the chat history, which does not hold this exchange yet
    ASSERT_TRUE(waitUntilIdle());

    ASSERT_EQ(viewModel->chatMessages().size(), 4);
    EXPECT_EQ(lastMessage().content, "second answer");
    // The record and the open chat must agree: neither may lack the second exchange or hold it
    // twice.
    EXPECT_EQ(storedChat(chatId)->messages, viewModel->chatMessages());
}

TEST_F(ChatPipeline, NewChatDuringAReplyDropsItsPiecesHereButKeepsTheReply)
{
    streamReply({"a", "b", "c"}, 500);
    const QUuid firstChat = *viewModel->currentChatId();
    ASSERT_TRUE(send("question"));
    ASSERT_TRUE(NetTest::waitFor([&] { return !lastMessage().content.isEmpty(); }, kWaitMs));
    chat->newChat();
    EXPECT_TRUE(viewModel->chatMessages().isEmpty());
    EXPECT_TRUE(chat->isReceivingMessage());  // the input area stays disabled until the end
    // The text is not blank, so the refusal below comes from the reply still in progress.
    chat->setMessageText("next");
    EXPECT_FALSE(chat->sendMessage());
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(viewModel->chatMessages().isEmpty());
    EXPECT_FALSE(QFile::exists(chatFile(*viewModel->currentChatId())));
    const auto first = storedChat(firstChat);
    ASSERT_TRUE(first);
    // The new chat got none of the pieces, yet the record of the old one holds all three,
    // including those that came after the switch.
    EXPECT_EQ(first->messages.last().content, "abc");
}

TEST_F(ChatPipeline, AReplyOutlivesItsScreen)
{
    streamReply({"x", "y"}, 400);
    ASSERT_TRUE(send("question"));
    chat.reset();  // the user leaves for the snip history
    // waitUntilIdle() would dereference the destroyed controller, so the wait looks at the view
    // model and the disk. Both are needed, since the last piece can be in memory before the file
    // is written.
    ASSERT_TRUE(NetTest::waitFor([&] { return lastMessage().content == "xy" && storedChat(*viewModel->currentChatId()); }, kWaitMs));
    // A new screen starts idle.
    ChatController next(viewModel.get(), [] {});
    EXPECT_FALSE(next.isReceivingMessage());
    EXPECT_EQ(storedChat(*viewModel->currentChatId())->messages.last().content, "xy");
}

TEST_F(ChatPipeline, MessagesOverTheChatLimitsStayInTheComposer)
{
    streamReply({"ok"});
    QList<ChatMessage> messages;
    ChatMessage earlier{QUuid::createUuid(), "files", true, {}};
    // Fourteen file names already in the conversation and the two selected below make sixteen: the
    // limit counts the whole chat, not just the new message.
    for (int i = 0; i < 14; ++i)
        earlier.fileNames.append(QStringLiteral("f%1.txt").arg(i));
    viewModel->setChatMessages({earlier, ChatMessage{QUuid::createUuid(), "seen", false, {}}});
    const QList<SelectedFile> two{{"a.png", "/tmp/a.png", 1}, {"b.txt", "/tmp/b.txt", 1}};
    viewModel->setSelectedFiles(two);
    EXPECT_FALSE(send("with two"));
    EXPECT_EQ(chat->messageText(), "with two");
    EXPECT_EQ(viewModel->selectedFiles(), two);
    EXPECT_EQ(viewModel->chatMessages().size(), 2);

    // Blank text and a too large context stop before anything else.
    viewModel->setSelectedFiles({});
    EXPECT_FALSE(send(" \n\t "));
    // One earlier message of 5001 characters is enough to make the context too large, whatever the
    // length of the new text.
    viewModel->setChatMessages({ChatMessage{QUuid::createUuid(), QString(5001, 'x'), true, {}}});
    EXPECT_TRUE(chat->isContextTooLarge());
    EXPECT_FALSE(send("more"));
    // Gives a request that should not exist time to arrive before the record is checked for being
    // empty.
    NetTest::settle();
    EXPECT_TRUE(web.requests("/api/chat").isEmpty());
}

TEST_F(ChatPipeline, AttachmentsGoAsNamesAndTheFirstImageAsTheFile)
{
    QTemporaryDir dir;
    // Writes a real file of the given size, because the sizes are added up later: 10 and 20 bytes
    // make the 30 expected after sending.
    auto make = [&](const QString& name, qint64 size) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'p'));
        return file.fileName();
    };
    const QString notes = make("notes.txt", 10);
    // The upper-case extension checks that an image is recognised whatever the case of its suffix.
    const QString image = make("shot.PNG", 20);
    chat->handlePickedFiles(true, {notes, image, image});
    ASSERT_EQ(viewModel->selectedFiles().size(), 3);
    ASSERT_TRUE(NetTest::waitFor([&] { return popoverShown == 1; }, kWaitMs));
    chat->removeAttachment(image);  // the same file picked twice goes away entirely
    ASSERT_EQ(viewModel->selectedFiles().size(), 1);
    // Selected files do not count yet; the total covers files that were sent in this chat.
    EXPECT_EQ(chat->totalChatFileSize(), 0);
    // The first argument is false for a cancelled panel, whose files must be ignored. Only the
    // accepted call after it adds the image and raises the popover count from 1 to 2.
    chat->handlePickedFiles(false, {image});
    chat->handlePickedFiles(true, {image});
    NetTest::settle();
    EXPECT_EQ(popoverShown, 2);  // a cancelled panel does not show the popover again

    web.route("POST", "/api/chat", FakeResponse::text(piece("seen")));
    ASSERT_TRUE(send("look"));
    EXPECT_TRUE(viewModel->selectedFiles().isEmpty());
    EXPECT_EQ(chat->totalChatFileSize(), 30);
    EXPECT_EQ(viewModel->chatMessages()[0].fileNames, (QStringList{"notes.txt", "shot.PNG"}));
    ASSERT_TRUE(waitUntilIdle());
    const RecordedRequest request = web.requests("/api/chat").first();
    EXPECT_TRUE(request.header("content-type").startsWith("multipart/form-data"));
    EXPECT_TRUE(request.body.contains("filename=\"shot.PNG\""));
    // The closing quote in the pattern matches a name used as a form file name. The text file may
    // be mentioned in the message, but its contents must not be uploaded as a part.
    EXPECT_FALSE(request.body.contains("notes.txt\""));

    chat->newChat();
    EXPECT_EQ(chat->totalChatFileSize(), 0);
}

TEST_F(ChatPipeline, KeysSendAndStartNewChats)
{
    streamReply({"r"});
    // Key events sent through the application are only seen while the screen's monitor is
    // installed, which happens here.
    chat->appear();
    chat->setMessageText("typed");
    // The consumed field is the expected return value: false means the key press is left for the
    // focused widget.
    struct Row {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool consumed;
    };
    // Ctrl+N only with Ctrl alone; Shift+Return reaches the editor.
    const QList<Row> rows{
        {"shiftCtrlN", Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier, false},
        {"altCtrlN", Qt::Key_N, Qt::ControlModifier | Qt::AltModifier, false},
        {"plainN", Qt::Key_N, Qt::NoModifier, false},
        {"shiftReturn", Qt::Key_Return, Qt::ShiftModifier, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(chat->handleKeyPress(row.key, row.modifiers), row.consumed) << row.name;
    EXPECT_FALSE(chat->handleKeyPress(Qt::Key_N, Qt::ControlModifier, true));  // Caps Lock on
    EXPECT_TRUE(viewModel->chatMessages().isEmpty());

    // Return through the application's event delivery sends the message.
    QObject target;
    QKeyEvent returnPress(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &returnPress);
    EXPECT_EQ(viewModel->chatMessages().size(), 2);
    EXPECT_TRUE(chat->isReceivingMessage());
    EXPECT_FALSE(chat->handleKeyPress(Qt::Key_Return, Qt::NoModifier));  // not while a reply comes
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(chat->handleKeyPress(Qt::Key_Return, Qt::NoModifier));  // blank: consumed, nothing sent
    EXPECT_EQ(viewModel->chatMessages().size(), 2);

    // Ctrl+N starts a new chat, but not with Caps Lock on (the X11 lock bit of the key state).
    const QUuid before = *viewModel->currentChatId();
    // Qt's modifier flags do not report Caps Lock, so the event carries native modifiers: 0x4 for
    // Control together with 0x2 for the lock.
    QKeyEvent ctrlNLocked(QEvent::KeyPress, Qt::Key_N, Qt::ControlModifier, 57, 'n', 0x4 | 0x2);
    QCoreApplication::sendEvent(&target, &ctrlNLocked);
    EXPECT_EQ(*viewModel->currentChatId(), before);
    QKeyEvent ctrlN(QEvent::KeyPress, Qt::Key_N, Qt::ControlModifier);
    QCoreApplication::sendEvent(&target, &ctrlN);
    EXPECT_NE(*viewModel->currentChatId(), before);
    EXPECT_TRUE(viewModel->chatMessages().isEmpty());
    EXPECT_TRUE(Preferences::shared().boolValue(PrefKey::newChatStarted));

    // The "enterKeyPressed" notification sends too, while the screen is shown.
    chat->setMessageText("by notification");
    NotificationCenter::shared().post("enterKeyPressed");
    ASSERT_TRUE(NetTest::waitFor([&] { return viewModel->chatMessages().size() == 2; }, kWaitMs));
    ASSERT_TRUE(waitUntilIdle());

    // Once the screen is gone no key handling is left behind.
    chat->disappear();
    EXPECT_FALSE(chat->hasKeyMonitor());
    const QUuid after = *viewModel->currentChatId();
    QKeyEvent ctrlNAgain(QEvent::KeyPress, Qt::Key_N, Qt::ControlModifier);
    QCoreApplication::sendEvent(&target, &ctrlNAgain);
    EXPECT_EQ(*viewModel->currentChatId(), after);
    chat->setMessageText("not sent");
    NotificationCenter::shared().post("enterKeyPressed");
    // The count of 2 is left over from the exchange started by the earlier notification. Settling
    // first gives a wrongly delivered one time to add messages.
    NetTest::settle();
    EXPECT_EQ(viewModel->chatMessages().size(), 2);
}

TEST_F(ChatPipeline, AppearTakesTheSnipIntoTheComposer)
{
    // Set beforehand so that appear() can be seen clearing it.
    Preferences::shared().setValue(PrefKey::newChatStarted, true);
    viewModel->setTempLatexForChat(QStringLiteral("\\frac{a}{b}"));
    // Attached before appear(), since a spy does not record signals emitted before it exists.
    QSignalSpy caret(chat.get(), &ChatController::caretToStartRequested);
    chat->appear();
    // The formula follows a newline, a space and another newline, and the caret is asked to go to
    // the start, so what the user types lands above it.
    EXPECT_EQ(chat->messageText(), QStringLiteral("\n \n\\frac{a}{b}"));
    EXPECT_FALSE(chat->isPlaceholderVisible());
    EXPECT_FALSE(viewModel->tempLatexForChat());
    EXPECT_FALSE(Preferences::shared().boolValue(PrefKey::newChatStarted));
    EXPECT_TRUE(chat->isTextFieldFocused());
    // wait() notices only signals emitted after it is called; the count covers one that already
    // came during appear().
    ASSERT_TRUE(caret.wait(kWaitMs) || caret.count() == 1);
    ASSERT_TRUE(NetTest::waitFor([&] { return chat->isAnimating(); }, kWaitMs));
    EXPECT_TRUE(chat->hasKeyMonitor());
    EXPECT_TRUE(chat->isObservingEnterKey());
    EXPECT_TRUE(chat->isTopBarPollRunning());
    chat->disappear();
    EXPECT_FALSE(chat->isObservingEnterKey());
    EXPECT_FALSE(chat->isTopBarPollRunning());
}

TEST_F(ChatPipeline, TopBarHidesTwoSecondsAfterThePointerLeavesItsBand)
{
    const QRect frame(100, 200, 650, 450);
    QPoint pointer(300, 230);  // inside the band: 220..270
    // Both sources are captured by reference, so assigning to pointer below moves the pointer that
    // the running poll sees.
    chat->setTopBarGeometrySources([&] { return pointer; }, [&] { return std::optional<QRect>(frame); });
    // The band starts 20 below the window's top, 200 + 20 = 220, is 50 high and spans the full
    // width of 650.
    EXPECT_EQ(ChatController::topBarBand(frame), QRect(100, 220, 650, 50));

    chat->appear();
    EXPECT_TRUE(chat->forceTopBarVisible());  // an empty chat always shows it
    // With a message present the chat is no longer empty, and the pointer position alone decides
    // about the bar.
    viewModel->setChatMessages({ChatMessage{QUuid::createUuid(), "hi", true, {}}});
    ASSERT_TRUE(NetTest::waitFor([&] { return chat->isTopBarVisible() && !chat->forceTopBarVisible(); }, kWaitMs));

    // Leaving the band starts the hide; coming back within two seconds cancels it.
    pointer = QPoint(300, 400);
    ASSERT_TRUE(NetTest::waitFor([&] { return chat->isTopBarHidePending(); }, kWaitMs));
    pointer = QPoint(300, 260);
    ASSERT_TRUE(NetTest::waitFor([&] { return !chat->isTopBarHidePending(); }, kWaitMs));
    EXPECT_TRUE(chat->isTopBarVisible());
    EXPECT_FALSE(chat->shouldHideTopBar());

    pointer = QPoint(300, 100);  // above the window
    ASSERT_TRUE(NetTest::waitFor([&] { return !chat->isTopBarVisible(); }, kWaitMs));
    EXPECT_FALSE(chat->shouldShowTopBar());
    // An open model selector asks for the bar even though the pointer is still outside the band.
    ModelService::shared().setIsModelSelectorOpen(true);
    EXPECT_TRUE(chat->shouldShowTopBar());
    // ModelService is shared by the whole process, so an open selector left behind could change
    // the outcome of later tests.
    ModelService::shared().setIsModelSelectorOpen(false);
}

TEST_F(ChatPipeline, ASavedChatExistsWhenTheFolderHoldsAnyEntry)
{
    EXPECT_FALSE(chat->savedChatExists());  // no folder yet
    ASSERT_TRUE(QDir().mkpath(Paths::chatHistoryDir()));
    EXPECT_FALSE(chat->savedChatExists());
    // A directory listing with default filters skips dot files on Unix, so this entry shows that
    // hidden ones count too.
    QFile hidden(Paths::chatHistoryDir() + "/.hidden");
    ASSERT_TRUE(hidden.open(QIODevice::WriteOnly));
    hidden.close();
    EXPECT_TRUE(chat->savedChatExists());
}

}  // namespace
