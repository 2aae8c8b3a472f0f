/*
 * Checks how a stored conversation turns into JSON bytes, back into a record, and into a file on
 * disk. The helpers build one fixed conversation with fixed ids and a fixed time, so the encoder
 * can be compared byte for byte and the decoder can be fed the encoder's own output. A table of
 * hand-written records then marks the border between accepted and rejected input. The last two
 * tests write into temporary folders and look at what is left there, after a rewrite and after a
 * write that is refused for its size.
 */
#include "app/ChatHistoryItem.h"
#include "services/ReplyBounds.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// The id is parsed from text so that the expected bytes can spell it out. Text that is no UUID
// would give a null id without any failure here, so pass only well-formed ones.
ChatMessage makeMessage(const char* id, const QString& content, bool isUser, const QStringList& files)
{
    ChatMessage m;
    m.id = QUuid::fromString(QString::fromLatin1(id));
    m.content = content;
    m.isUser = isUser;
    m.fileNames = files;
    return m;
}

// The content holds a quote, a line feed and a non-ASCII letter, so one sample covers JSON
// escaping and UTF-8 output together. One message comes from the user and one does not, which
// gives the first AI response a source.
ChatHistoryItem sampleItem()
{
    const QList<ChatMessage> messages{
        makeMessage("11111111-2222-4333-8444-555555555555", QStringLiteral("What is \"x\"?\né"), true,
                    {QStringLiteral("a.png")}),
        makeMessage("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee", QStringLiteral("Sure: $x$"), false, {}),
    };
    // The 800 milliseconds are deliberate: the encoded date must end in 09:26:53Z, cut and not
    // rounded up to 54.
    const QDateTime saved(QDate(2025, 3, 14), QTime(9, 26, 53, 800), QTimeZone::utc());
    return ChatHistoryItem::fromConversation(QUuid::fromString(QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d")),
                                             messages, saved);
}

}  // namespace

TEST(ChatHistoryItem, EncodesTheExactFileBytes)
{
    const ChatHistoryItem item = sampleItem();
    // The id was parsed from lower-case text, yet the file name and the encoded ids are upper
    // case. Changing the case would give the same chat another file name on a case-sensitive file
    // system.
    EXPECT_EQ(item.fileName(), QStringLiteral("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D.json"));
    const QByteArray expected =
        "{\"id\":\"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\",\"lastMessageDate\":\"2025-03-14T09:26:53Z\","
        "\"firstAIResponse\":\"Sure: $x$\",\"messages\":["
        "{\"id\":\"11111111-2222-4333-8444-555555555555\",\"content\":\"What is \\\"x\\\"?\\n\xC3\xA9\",\"isUser\":true,"
        "\"fileNames\":[\"a.png\"]},"
        "{\"id\":\"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE\",\"content\":\"Sure: $x$\",\"isUser\":false,\"fileNames\":[]}]}";
    // A comparison of bytes and not of parsed JSON, so member order, spacing and the unescaped é
    // (C3 A9) are all part of the format.
    EXPECT_EQ(item.encode(), expected);
}

TEST(ChatHistoryItem, ReadsBackWhatItWritesWithTheSecondsKept)
{
    const ChatHistoryItem item = sampleItem();
    const std::optional<ChatHistoryItem> read = ChatHistoryItem::decode(item.encode());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->id, item.id);
    EXPECT_EQ(read->messages, item.messages);
    EXPECT_EQ(read->firstAIResponse, item.firstAIResponse);
    // Compared with a literal time because item.lastMessageDate still carries its 800 ms and would
    // differ from the decoded one.
    EXPECT_EQ(read->lastMessageDate, QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53), QTimeZone::utc()))
        << "the fraction of a second is dropped";
}

TEST(ChatHistoryItem, DecodingAcceptsOrRejectsWholeRecords)
{
    const QByteArray message = R"({"id":"11111111-2222-4333-8444-555555555555","content":"c","isUser":true,"fileNames":[]})";
    // The date goes in as raw JSON, quotes included, which lets a case pass a bare number or an
    // escaped line feed. An empty msg selects the valid message above, so a case that passes only
    // a date varies nothing else.
    auto record = [&](const QByteArray& date, const QByteArray& msg = QByteArray()) {
        return "{\"id\":\"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d\",\"lastMessageDate\":" + date +
               ",\"firstAIResponse\":\"\",\"messages\":[" + (msg.isEmpty() ? message : msg) + "]}";
    };
    struct Case {
        QByteArray json;
        bool accepted;
        const char* why;
    };
    const Case cases[] = {
        {record("\"2025-03-14T09:26:53Z\""), true, "UTC with Z, lower-case id"},
        {record("\"2025-03-14T10:26:53+01:00\""), true, "numeric offset"},
        {record("\"2025-03-14T09:26:53.5Z\""), false, "fractional seconds"},
        {record("\"2025-03-14T09:26:53\""), false, "no zone"},
        {record("763637213"), false, "a number"},
        {record("\"2025-02-30T09:26:53Z\""), false, "no such day"},
        {record("\"2025-03-14T09:26:53Z\\n\""), false, "a trailing line feed"},
        {record("\"2025-03-14T10:26:53+01:00\\n\""), false, "a trailing line feed after an offset"},
        {record("\"\\n2025-03-14T09:26:53Z\""), false, "a leading line feed"},
        {record("\"2025-03-14T09:26:53Z \""), false, "a trailing space"},
        {record("\"2025-03-14T09:26:53Z\"", R"({"id":"11111111-2222-4333-8444-555555555555","content":"c","isUser":true})"),
         false, "a message without fileNames"},
        {record("\"2025-03-14T09:26:53Z\"", R"({"id":"not-a-uuid","content":"c","isUser":true,"fileNames":[]})"), false,
         "a message id that is no UUID"},
        {record("\"2025-03-14T09:26:53Z\"", R"({"id":"11111111-2222-4333-8444-555555555555","content":"c","isUser":"yes","fileNames":[]})"),
         false, "isUser of another type"},
        {R"({"messages":[],"extra":1,"firstAIResponse":"f","lastMessageDate":"2025-03-14T09:26:53Z","id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"})",
         true, "members in another order and an extra member"},
        {R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","lastMessageDate":"2025-03-14T09:26:53Z","messages":[]})", false,
         "no firstAIResponse"},
        {"[]", false, "not an object"},
        {"{", false, "not JSON"},
    };
    for (const Case& c : cases) {
        QString error;
        // Each case gets a fresh error string, so the text printed on a mismatch belongs to that
        // case alone.
        const bool accepted = ChatHistoryItem::decode(c.json, &error).has_value();
        EXPECT_EQ(accepted, c.accepted) << c.why << ": " << error.toStdString();
    }
    QString error;
    EXPECT_FALSE(ChatHistoryItem::decode(record("\"2025-03-14T09:26:53.5Z\""), &error));
    // The exact wording is fixed here, while the table above checks only whether a record is
    // accepted.
    EXPECT_EQ(error, QStringLiteral("Date string does not match expected format"));

    const std::optional<ChatHistoryItem> offset = ChatHistoryItem::decode(record("\"2025-03-14T10:26:53+01:00\""));
    ASSERT_TRUE(offset);
    // The offset is applied, not just tolerated: 10:26:53 at +01:00 is the instant 09:26:53 UTC.
    EXPECT_EQ(offset->lastMessageDate, QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53), QTimeZone::utc()));
}

TEST(ChatHistoryItem, WriteReplacesTheFileWhole)
{
    QTemporaryDir dir;
    // Neither level of this path exists yet, so the first write has to create both folders.
    const QString folder = dir.filePath(QStringLiteral("nested/chatHistory"));
    ChatHistoryItem item = sampleItem();
    ASSERT_TRUE(item.write(folder));
    // The second version is made shorter than the first, so bytes left over from the old file
    // would show up in the final comparison. The first AI response is a field of its own and does
    // not follow the message list, hence the separate clear.
    item.messages.removeLast();
    item.firstAIResponse.clear();
    ASSERT_TRUE(item.write(folder));
    // Hidden files are listed too, so a temporary file left behind by the write would be seen even
    // with a leading dot.
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(files, QStringList{item.fileName()});
    QFile file(QDir(folder).filePath(item.fileName()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), item.encode());
}

// Whatever a reply within its bound holds, the chat is written and read back: the worst case is
// a reply of control characters (six bytes each in JSON), stored twice (as the first reply too).
// A record past the reader's limit is never written, and the earlier file stays.
TEST(ChatHistoryItem, AReplyWithinItsBoundIsStoredAndALargerRecordIsNot)
{
    QTemporaryDir dir;
    ChatMessage question;
    question.content = QString(5000, QLatin1Char('q'));
    question.isUser = true;
    ChatMessage reply;
    reply.content = QString(ReplyBounds::maxReplyCharacters, QChar(0x01));
    const ChatHistoryItem largest = ChatHistoryItem::fromConversation(
        QUuid::createUuid(), {question, reply}, QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53), QTimeZone::utc()));
    ASSERT_TRUE(largest.write(dir.path()));
    const QString path = QDir(dir.path()).filePath(largest.fileName());
    EXPECT_LE(QFileInfo(path).size(), ChatHistoryItem::maxRecordBytes);

    ChatHistoryItem tooLarge = largest;
    // The content alone is as long as the limit, so the JSON around it takes the record over. The
    // copy keeps its id and therefore its file name, which aims the refused write at the file
    // already stored.
    tooLarge.messages[1].content = QString(ChatHistoryItem::maxRecordBytes, QLatin1Char('a'));
    QString error;
    EXPECT_FALSE(tooLarge.write(dir.path(), &error));
    EXPECT_FALSE(error.isEmpty());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // An empty optional never equals a record, so this also fails if decoding does. The saved time
    // has no fraction of a second, otherwise the dates would differ after the round trip.
    EXPECT_EQ(ChatHistoryItem::decode(file.readAll()), largest);
}
