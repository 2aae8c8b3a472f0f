// The chat end to end on a private X server: the program starts as it does for a signed-in user,
// the snip-to-chat hot key and a drag attach a snip to a new chat, and a message typed and sent
// streams its reply from the web API fake into the screen. What it checks is what the user gets:
// the chip and the texts shown, the screen's pixels, the request that left and the stored chat.
#include "ChatWebAPIReplies.h"
#include "FakeHttpServer.h"
#include "HarnessProcess.h"
#include "TestEnvironment.h"
#include "XServer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace ChatWebAPIReplies;

namespace {

int distinctColours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

// The web API fake serves the program (and stands in for Ollama); the default hot keys apply.
void useAsPeers(FakeHttpServer& web)
{
    web.route("GET", "/api/available-models", FakeResponse::json(catalogue()));
    web.setFallback(FakeResponse::json("{}"));
    qputenv("ORBIQUELL_WEB_API_BASE", web.baseUrl().toUtf8());
    qputenv("ORBIQUELL_OLLAMA_BASE", web.baseUrl().toUtf8());
    QFile::remove(TestEnvironment::dataHome() + QStringLiteral("/Orbiquell/app_data/shortcuts.json"));
}

}  // namespace

TEST(ChatEndToEnd, SnipToChatThenATypedMessageStreamsItsReply)
{
    FakeHttpServer web;
    useAsPeers(web);
    FakeResponse reply;
    reply.chunks = {piece("The snip shows "), piece("a dark rectangle.")};
    reply.chunkDelayMs = 300;
    web.route("POST", "/api/chat", reply);

    XServer x({QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x900x24")});
    ASSERT_TRUE(x.isRunning());
    Harness app(x);
    ASSERT_TRUE(app.waitFor(QStringLiteral("^ready$")).hasMatch()) << app.all().toStdString();

    // Snip to chat with the default hot key: the chat opens with the snip attached.
    x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+s")});
    ASSERT_TRUE(XInput::waitForWindows(x, QStringLiteral("Orbiquell selection"), 1, 10000)) << app.all().toStdString();
    XInput::drag(x, {700, 500}, {820, 580});
    ASSERT_TRUE(app.waitFor(QStringLiteral("^view 2$")).hasMatch()) << app.all().toStdString();
    const QRegularExpressionMatch attached = app.waitFor(QStringLiteral("^files (screenshot_[0-9A-F-]+\\.png)\\t"));
    ASSERT_TRUE(attached.hasMatch()) << app.all().toStdString();
    const QString snipName = attached.captured(1);
    EXPECT_EQ(app.waitForText(QStringLiteral("attachmentName"), [&](const QString& t) { return t == snipName; }, 20000), snipName);

    // Type and send; the reply streams into the screen.
    ASSERT_TRUE(app.click(QStringLiteral("chatEditor")));
    x.run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                                      QStringLiteral("What is in this picture?")});
    ASSERT_EQ(app.waitForText(QStringLiteral("chatEditor"), [](const QString& t) { return t == QStringLiteral("What is in this picture?"); },
                              20000),
              QStringLiteral("What is in this picture?"))
        << app.all().toStdString();
    x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    const QString shown = app.waitForText(
        QStringLiteral("assistantMessage"), [](const QString& t) { return t.trimmed() == QStringLiteral("The snip shows a dark rectangle."); }, 30000);
    ASSERT_EQ(shown.trimmed(), QStringLiteral("The snip shows a dark rectangle.")) << app.all().toStdString();
    EXPECT_EQ(app.ask(QStringLiteral("text"), QStringLiteral("userMessage")).trimmed(), QStringLiteral("What is in this picture?"));
    EXPECT_TRUE(app.ask(QStringLiteral("text"), QStringLiteral("chatEditor")).isEmpty());
    EXPECT_TRUE(app.ask(QStringLiteral("where"), QStringLiteral("attachmentName")).isEmpty());

    // The screen shows it: the chat's area of the display is not blank.
    const QStringList centre = app.ask(QStringLiteral("where"), QStringLiteral("chatView")).split(QLatin1Char(' '));
    ASSERT_EQ(centre.size(), 2);
    const QRect area(centre[0].toInt() - 300, centre[1].toInt() - 200, 600, 400);
    const QImage shot = x.screenArea(area);
    ASSERT_FALSE(shot.isNull());
    EXPECT_GT(distinctColours(shot), 8);

    // The model menu opens over the popover, which stays; choosing the model closes the menu.
    const qsizetype catalogueRequests = web.requests("/api/available-models").size();
    // The bar hides once a chat has messages; the pointer in the band below the window's top edge
    // brings it back, and then its label takes the click.
    const QStringList label = app.ask(QStringLiteral("where"), QStringLiteral("modelSelectorLabel")).split(QLatin1Char(' '));
    ASSERT_EQ(label.size(), 2);
    x.run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), label[0], QString::number(label[1].toInt() + 6)});
    ASSERT_FALSE(app.waitForPlace(QStringLiteral("reach"), QStringLiteral("modelSelectorLabel")).isEmpty()) << app.all().toStdString();
    x.run(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_FALSE(app.waitForText(QStringLiteral("modelRow"), [](const QString& t) { return !t.isEmpty(); }, 20000).isEmpty())
        << app.all().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return web.requests("/api/available-models").size() > catalogueRequests; }, 30000));
    ASSERT_TRUE(app.click(QStringLiteral("modelRow")));
    EXPECT_TRUE(app.waitForText(QStringLiteral("modelRow"), [](const QString& t) { return t.isEmpty(); }, 20000).isEmpty());
    EXPECT_FALSE(app.ask(QStringLiteral("where"), QStringLiteral("chatView")).isEmpty());

    // The message left with the snip and the user's token, and the chat was stored.
    const QList<RecordedRequest> sent = web.requests("/api/chat");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().header("authorization"), QByteArray("Bearer id-token-1"));
    EXPECT_TRUE(sent.first().header("content-type").startsWith("multipart/form-data"));
    EXPECT_TRUE(sent.first().body.contains("\x89PNG"));
    EXPECT_TRUE(sent.first().body.contains("What is in this picture?"));
    const QDir history(TestEnvironment::dataHome() + QStringLiteral("/Orbiquell/chatHistory"));
    QStringList stored;
    (void)QTest::qWaitFor([&] { return !(stored = history.entryList({QStringLiteral("*.json")}, QDir::Files)).isEmpty(); }, 30000);
    ASSERT_EQ(stored.size(), 1);
    QFile file(history.filePath(stored.first()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray messages = QJsonDocument::fromJson(file.readAll()).object().value("messages").toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toObject().value("fileNames").toArray(), QJsonArray{snipName});
    EXPECT_EQ(messages[1].toObject().value("content").toString(), QStringLiteral("The snip shows a dark rectangle."));
}

// After a failed reply the new-chat and snip-to-chat hot keys start a chat without the old error
// card: the editor takes typing, and the snip stands as an attachment of the new chat.
TEST(ChatEndToEnd, AfterAFailedReplyTheHotKeysStartChatsWithoutTheError)
{
    FakeHttpServer web;
    useAsPeers(web);
    web.routeSequence("POST", "/api/chat", {FakeResponse::json("{}", 402), FakeResponse::json("{}", 500)});

    XServer x({QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x900x24")});
    ASSERT_TRUE(x.isRunning());
    Harness app(x);
    ASSERT_TRUE(app.waitFor(QStringLiteral("^ready$")).hasMatch()) << app.all().toStdString();
    auto errorShown = [&](bool shown) {
        for (int i = 0; i < 200; ++i) {
            if (app.ask(QStringLiteral("where"), QStringLiteral("chatErrorLayer")).isEmpty() != shown)
                return true;
            QThread::msleep(100);
        }
        return false;
    };
    auto typeAndCheck = [&](const QString& text) {
        if (!app.click(QStringLiteral("chatEditor")))
            return false;
        x.run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
        return app.waitForText(QStringLiteral("chatEditor"), [&](const QString& t) { return t == text; }, 20000) == text;
    };
    auto failAMessage = [&](const QString& text) {
        if (!typeAndCheck(text))
            return false;
        x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
        return errorShown(true);
    };

    x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+w")});
    ASSERT_TRUE(app.waitFor(QStringLiteral("^view 2$")).hasMatch()) << app.all().toStdString();
    ASSERT_TRUE(failAMessage(QStringLiteral("first"))) << app.all().toStdString();

    // The new-chat hot key: the card goes and the editor takes what is typed.
    x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+w")});
    ASSERT_TRUE(errorShown(false)) << app.all().toStdString();
    EXPECT_TRUE(app.ask(QStringLiteral("text"), QStringLiteral("userMessage")).isEmpty());
    ASSERT_TRUE(failAMessage(QStringLiteral("second"))) << app.all().toStdString();

    // The snip-to-chat hot key: the card goes and the snip waits as the new chat's attachment.
    x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+s")});
    ASSERT_TRUE(XInput::waitForWindows(x, QStringLiteral("Orbiquell selection"), 1, 10000)) << app.all().toStdString();
    XInput::drag(x, {700, 500}, {820, 580});
    const QRegularExpressionMatch attached = app.waitFor(QStringLiteral("^files (screenshot_[0-9A-F-]+\\.png)\\t"));
    ASSERT_TRUE(attached.hasMatch()) << app.all().toStdString();
    ASSERT_TRUE(errorShown(false)) << app.all().toStdString();
    EXPECT_EQ(app.waitForText(QStringLiteral("attachmentName"), [&](const QString& t) { return t == attached.captured(1); }, 20000),
              attached.captured(1));
    EXPECT_TRUE(typeAndCheck(QStringLiteral("third"))) << app.all().toStdString();
}
