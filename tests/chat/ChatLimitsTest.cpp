/*
 * These tests pin down the limits of a chat at their exact edges: how many files and bytes it may
 * carry, which picked files are accepted, how much text the composer keeps and when the context is
 * too large. Most are tables with a row on each side of a boundary, run as parameterized tests or
 * loops over small helper-built chats. The rest check which attachment is sent as the image, how a
 * file on disk becomes an attachment and how messages become role and content entries. Apart from
 * the file size test, the functions work on values passed in, without touching the disk.
 */
#include "chat/ChatLimits.h"

#include <QTemporaryDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

constexpr qint64 MiB = 1024 * 1024;

// All names go into one user message, so the limit is shown to count file names and not messages.
// Zero names still gives a chat of one message.
QList<ChatMessage> messagesNaming(int fileNames, const QString& content = QString())
{
    QList<ChatMessage> messages;
    ChatMessage user;
    user.isUser = true;
    user.content = content;
    for (int i = 0; i < fileNames; ++i)
        user.fileNames.append(QStringLiteral("f%1.txt").arg(i));
    messages.append(user);
    return messages;
}

// The paths are made up and the files are not created: the limits are tested on the sizes given
// here.
QList<SelectedFile> files(const QList<qint64>& sizes)
{
    QList<SelectedFile> result;
    for (int i = 0; i < sizes.size(); ++i)
        result.append({QStringLiteral("a%1.bin").arg(i), QStringLiteral("/tmp/a%1.bin").arg(i), sizes[i]});
    return result;
}

// Repeats a whole string rather than one QChar, because some of the characters tested take several
// UTF-16 units.
QString repeated(const QString& piece, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// One row per boundary: names already in the chat, bytes already sent, waiting attachments,
// and whether the message may leave and whether the paperclip is disabled afterwards.
struct ChatLimitCase {
    const char* name;
    int namesInChat;
    qint64 sentBytes;
    QList<qint64> attachments;
    bool fits;
    bool paperclipDisabled;  // with the chat as it is, before this message
};

// GoogleTest finds this by the argument's type, so it has to stay in the same namespace as the
// struct. Failures then show the case name instead of raw bytes.
void PrintTo(const ChatLimitCase& c, std::ostream* os) { *os << c.name; }

class ChatLimitBoundaries : public ::testing::TestWithParam<ChatLimitCase> {};

TEST_P(ChatLimitBoundaries, FileCountAndBytes)
{
    const ChatLimitCase& c = GetParam();
    const QList<ChatMessage> chat = messagesNaming(c.namesInChat);
    // The two checks differ in what they count: this one adds the waiting attachments to the chat,
    // the next one looks at the chat alone. With 14 names and one attachment the message fits, and
    // the paperclip is still enabled because the chat holds 14.
    EXPECT_EQ(fitsChatLimits(chat, c.sentBytes, files(c.attachments)), c.fits);
    EXPECT_EQ(isAttachmentLimitReached(chat, c.sentBytes), c.paperclipDisabled);
}

// The limits themselves are allowed: 14 + 1 names and 100 + 50 MiB fit, one name or one byte more
// does not. The paperclip closes as soon as a limit is reached, so 15 names disable it although a
// message without files may still leave. With 16 names even that is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChatLimitBoundaries,
    ::testing::Values(ChatLimitCase{"fourteenNamesPlusOne", 14, 0, {1}, true, false},
                      ChatLimitCase{"fourteenNamesPlusTwo", 14, 0, {1, 1}, false, false},
                      ChatLimitCase{"fifteenNamesNoAttachment", 15, 0, {}, true, true},
                      ChatLimitCase{"fifteenNamesPlusOne", 15, 0, {1}, false, true},
                      ChatLimitCase{"sixteenNames", 16, 0, {}, false, true},
                      ChatLimitCase{"exactly150MiB", 0, 100 * MiB, {50 * MiB}, true, false},
                      ChatLimitCase{"oneByteOver150MiB", 0, 100 * MiB, {50 * MiB + 1}, false, false},
                      ChatLimitCase{"spreadOverAttachments", 0, 100 * MiB, {25 * MiB, 25 * MiB}, true, false},
                      ChatLimitCase{"150MiBSentDisablesPaperclip", 0, 150 * MiB, {}, true, true},
                      ChatLimitCase{"justUnder150MiBSent", 0, 150 * MiB - 1, {}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct PickCase {
    const char* name;
    int waiting;
    QList<std::optional<qint64>> picked;  // nullopt: size unreadable
    QList<qint64> accepted;
};

void PrintTo(const PickCase& c, std::ostream* os) { *os << c.name; }

class PickedFiles : public ::testing::TestWithParam<PickCase> {};

TEST_P(PickedFiles, FiveWaitingAndTenMiBEach)
{
    const PickCase& c = GetParam();
    QList<std::optional<SelectedFile>> picked;
    // An unreadable file is passed on as nullopt, not left out, so that acceptedPickedFiles has to
    // skip it itself.
    for (const auto& size : c.picked)
        picked.append(size ? std::optional<SelectedFile>(SelectedFile{"f", "/f", *size}) : std::nullopt);
    QList<qint64> sizes;
    for (const SelectedFile& file : acceptedPickedFiles(c.waiting, picked))
        sizes.append(file.size);
    EXPECT_EQ(sizes, c.accepted);
}

// With three waiting there are two places left. An oversized file uses one up before it is
// dropped, so 20 MiB, 2, 3 leaves just 2. An unreadable file uses none, so 1 and 2 are both taken
// after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, PickedFiles,
    ::testing::Values(PickCase{"exactlyTenMiB", 0, {10 * MiB}, {10 * MiB}},
                      PickCase{"oneByteOverTenMiB", 0, {10 * MiB + 1}, {}},
                      PickCase{"threeWaitingTakesTwoOfFour", 3, {1, 2, 3, 4}, {1, 2}},
                      PickCase{"largeFileStillTakesAPlace", 3, {20 * MiB, 2, 3}, {2}},
                      PickCase{"unreadableSkippedBeforeTheCap", 3, {std::nullopt, 1, 2, 3}, {1, 2}},
                      PickCase{"fiveWaitingTakesNone", 5, {1}, {}},
                      PickCase{"sixPickedFiveKept", 0, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

struct TextCase {
    const char* name;
    QString input;
    QString filtered;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ComposerFilter : public ::testing::TestWithParam<TextCase> {};

TEST_P(ComposerFilter, RemovesPresentationEmojiAndKeepsFiveThousandCharacters)
{
    EXPECT_EQ(filteredComposerText(GetParam().input), GetParam().filtered);
    // A second pass changes nothing.
    EXPECT_EQ(filteredComposerText(GetParam().filtered), GetParam().filtered);
}

// The heart is a text character by default and the selector asks for its emoji look. The filter
// keeps it, so a selector alone does not make a character count as emoji.
const QString kHeartWithSelector = QString::fromUtf16(u"\u2764\uFE0F");
const QString kGrinning = QString::fromUtf16(u"\U0001F600");
const QString kFamily = QString::fromUtf16(u"\U0001F468\u200D\U0001F469\u200D\U0001F467");  // one cluster
const QString kFlag = QString::fromUtf16(u"\U0001F1E9\U0001F1EA");                         // regional indicators
const QString kThumbsWithTone = QString::fromUtf16(u"\U0001F44D\U0001F3FD");
const QString kAccented = QString::fromUtf16(u"e\u0301");  // e + combining acute: one character

// The order of the two steps matters in the last case: with one emoji before 5000 letters, cutting
// first would leave 4999 letters, while removing the emoji first leaves all 5000. The accented
// case shows that the cut counts visible characters: 5001 of them are 10002 UTF-16 units, and
// 10000 units remain.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComposerFilter,
    ::testing::Values(TextCase{"grinningFaceLeavesNoTrace", "a" + kGrinning + "b", "ab"},
                      TextCase{"heartWithSelectorStays", "I " + kHeartWithSelector + " TeX", "I " + kHeartWithSelector + " TeX"},
                      TextCase{"digitsAndKeycapBaseStay", "1 2 #", "1 2 #"},
                      TextCase{"zwjSequenceGoesWhole", "x" + kFamily + "y", "xy"},
                      TextCase{"flagGoesWhole", "x" + kFlag + "y", "xy"},
                      TextCase{"skinToneGoesWithItsEmoji", kThumbsWithTone + "ok", "ok"},
                      TextCase{"sixThousandLeaveFiveThousand", repeated("a", 6000), repeated("a", 5000)},
                      TextCase{"exactlyFiveThousandStay", repeated("b", 5000), repeated("b", 5000)},
                      TextCase{"clustersCountOnce", repeated(kAccented, 5001), repeated(kAccented, 5000)},
                      TextCase{"emojiRemovedBeforeCounting", kGrinning + repeated("c", 5000), repeated("c", 5000)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChatContext, TooLargeFromFiveThousandAndOneCharactersInAllMessages)
{
    struct Row {
        QStringList contents;
        bool tooLarge;
    };
    // The limit applies to the sum over all messages: 2500 + 2500 is still allowed, and one more
    // character in a third message is too much. A chat without messages is never too large.
    const QList<Row> rows{
        {{repeated("a", 5000)}, false},
        {{repeated("a", 5001)}, true},
        {{repeated("a", 2500), repeated("b", 2500)}, false},
        {{repeated("a", 2500), repeated("b", 2500), "c"}, true},
        {{repeated(kAccented, 5000)}, false},  // 10000 UTF-16 units, 5000 characters
        {{repeated(kFamily, 5001)}, true},
        {{}, false},
    };
    for (const Row& row : rows) {
        QList<ChatMessage> messages;
        for (const QString& content : row.contents) {
            ChatMessage message;
            message.content = content;
            messages.append(message);
        }
        // The joined size is there just to identify a failing row. It counts UTF-16 units and
        // separators, so it can differ from the number of characters being limited.
        EXPECT_EQ(isContextTooLarge(messages), row.tooLarge) << row.contents.join('|').size();
    }
}

TEST(ChatAttachments, TheFirstJpegOrPngIsTheImage)
{
    auto named = [](const QStringList& names) {
        QList<SelectedFile> list;
        for (const QString& name : names)
            list.append({name, "/p/" + name, 1});
        return list;
    };
    // The extension is matched without regard to case, but the path comes back as written. Order
    // decides between several images, and files of other types before them are passed over.
    EXPECT_EQ(imagePathToSend(named({"notes.txt", "a.PNG", "b.jpg"})), QString("/p/a.PNG"));
    EXPECT_EQ(imagePathToSend(named({"x.heic"})), std::nullopt);
    EXPECT_EQ(imagePathToSend(named({"one.jpg", "two.jpg"})), QString("/p/one.jpg"));
    EXPECT_EQ(imagePathToSend(named({"photo.JPEG"})), QString("/p/photo.JPEG"));
    // The ending has to be a real, final extension: a name that is just "png" has none, and ".png"
    // in front of ".zip" does not count.
    EXPECT_EQ(imagePathToSend(named({"png", "archive.png.zip"})), std::nullopt);
}

TEST(ChatAttachments, PickedFileSizeIsReadFromDisk)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("scan one.png"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1234, 'x'));
    // Closed before the size is read, since bytes still in the write buffer would not be counted
    // yet.
    file.close();
    const auto entry = selectedFileAt(file.fileName());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "scan one.png");
    EXPECT_EQ(entry->path, file.fileName());
    EXPECT_EQ(entry->size, 1234);
    EXPECT_EQ(selectedFileAt(dir.filePath("missing.png")), std::nullopt);
    EXPECT_EQ(selectedFileAt(dir.path()), std::nullopt);  // a folder has no file size
}

TEST(ChatConversation, OneRoleAndContentEntryPerMessage)
{
    ChatMessage user;
    user.isUser = true;
    // The spaces and the line feed have to reach the model unchanged, so nothing may trim the
    // content. The attached file name does not appear in the entry.
    user.content = " hi \n";
    user.fileNames = {"a.png"};
    ChatMessage assistant;
    // An empty reply still gets its own entry, which keeps the conversation in step with the
    // messages. The role is left at its default here and comes out as assistant.
    assistant.content = "";
    const ChatMessageList conversation = conversationForModel({user, assistant});
    ASSERT_EQ(conversation.size(), 2);
    EXPECT_EQ(conversation[0], (QMap<QString, QString>{{"role", "user"}, {"content", " hi \n"}}));
    EXPECT_EQ(conversation[1], (QMap<QString, QString>{{"role", "assistant"}, {"content", ""}}));
}

}  // namespace
