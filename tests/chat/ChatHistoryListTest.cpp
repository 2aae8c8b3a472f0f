/*
 * These tests check how saved chats are read from a folder, grouped into titled sections, deleted
 * and drawn as rows. The first group calls ChatHistoryList and ChatHistoryItem directly with a
 * fixed time, zone and locale, so no disk or real clock is involved. The ChatHistoryFolder tests
 * write records to the app's history folder and then load them, either directly or through a shown
 * ChatHistoryView, whose reading finishes later and has to be waited for. Both the records and the
 * view depend on that one folder and on WallClock, so files and clock must be set up before the
 * view is shown. The last test compares pictures of rows with long and short replies.
 */
#include "app/AppViewModel.h"
#include "chat/ChatHistoryItemView.h"
#include "chat/ChatHistoryList.h"
#include "chat/ChatHistoryView.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/WallClock.h"

#include "TestClock.h"

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// The zone is fixed so that day boundaries fall in the same place whatever zone the test machine
// uses. Both the calendar and the berlin() dates take it from here.
const QTimeZone kBerlin("Europe/Berlin");

// 5 January 2026, 10:00 in Berlin.
HistoryCalendar calendarAt(const QLocale& locale = QLocale(QLocale::English, QLocale::UnitedStates))
{
    return {QDateTime(QDate(2026, 1, 5), QTime(10, 0), kBerlin), kBerlin, locale};
}

// Builds one user message per inner list of file names, then a single reply at the end, so an
// empty outer list gives a chat of just the reply. Each call makes fresh ids, so two chats with
// the same date are still different records. The date is handed over in UTC, while the expected
// titles count days in the calendar's zone.
ChatHistoryItem chatAt(const QDateTime& when, const QList<QStringList>& fileNamesPerMessage = {}, const QString& reply = "reply")
{
    QList<ChatMessage> messages;
    for (const QStringList& names : fileNamesPerMessage)
        messages.append(ChatMessage{QUuid::createUuid(), "question", true, names});
    messages.append(ChatMessage{QUuid::createUuid(), reply, false, {}});
    return ChatHistoryItem::fromConversation(QUuid::createUuid(), messages, when.toUTC());
}

QDateTime berlin(int y, int m, int d, int h = 12, int min = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min), kBerlin);
}

// ASSERT_TRUE returns from this helper only: after a failed open the calling test goes on, already
// marked as failed. The file is closed when the QFile goes out of scope, so the bytes can be read
// once the call returns.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList titles(const QList<ChatHistorySection>& sections)
{
    QStringList result;
    for (const ChatHistorySection& section : sections)
        result.append(section.title);
    return result;
}

TEST(ChatHistorySections, TitlesFromTheLastSaveWithTheUsersClockAndZone)
{
    // Titles are worked out against 5 January 2026, 10:00. 30 December 12:00 is 5 days and 22
    // hours back and counts as five, while 29 December 9:00 has passed seven whole days and gets
    // its month. Likewise 6 January 2025 is still short of a year, but 5 January 2025 9:00 is a
    // year and an hour back. The last row is a Sunday in UTC but already Monday in Berlin, so the
    // zone decides.
    const struct {
        QDateTime when;
        QString title;
    } rows[] = {
        {berlin(2026, 1, 5, 8), "Today"},
        {berlin(2026, 1, 5, 0, 0), "Today"},
        {berlin(2026, 1, 4, 23), "Yesterday"},
        {berlin(2025, 12, 30, 12), "Last 7 days"},   // five whole days
        {berlin(2025, 12, 29, 9), "December"},       // seven whole days and one hour
        {berlin(2025, 1, 6, 12), "January"},         // eleven whole months
        {berlin(2025, 1, 5, 9), "Older"},            // one whole year
        {berlin(2026, 1, 9, 12), "Last 7 days"},     // in the future, not today
        {QDateTime(QDate(2026, 1, 4), QTime(23, 30), QTimeZone::utc()), "Today"},  // 00:30 in Berlin
    };
    for (const auto& row : rows)
        EXPECT_EQ(ChatHistoryList::sectionTitle(chatAt(row.when), calendarAt()), row.title) << row.when.toString(Qt::ISODate).toStdString();

    // Month titles follow the locale; the fixed titles stay English.
    const HistoryCalendar german = calendarAt(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(ChatHistoryList::sectionTitle(chatAt(berlin(2025, 12, 29, 9)), german), "Dezember");
    EXPECT_EQ(ChatHistoryList::sectionTitle(chatAt(berlin(2026, 1, 4, 23)), german), "Yesterday");
}

TEST(ChatHistorySections, OrderedByCalendarMonthWithOlderLast)
{
    // Now is 5 January 2026: the records below fall into Today, Older, Last 7 days, Yesterday,
    // September and March (the last two of 2025).
    const QList<QDateTime> dates{berlin(2026, 1, 5, 8), berlin(2020, 1, 1), berlin(2026, 1, 1),
                                 berlin(2026, 1, 4, 9), berlin(2025, 9, 10), berlin(2025, 3, 10)};
    // Grouping needs just the dates, so the file paths stay empty. The dates are deliberately out
    // of order: the section order must come from the grouping, not from the input.
    QList<StoredChat> chats;
    for (const QDateTime& when : dates)
        chats.append({chatAt(when), QString()});
    // March stands before September although the September chat is newer: month sections go by
    // month number, not by how recent their chats are.
    const QStringList english{"Today", "Yesterday", "Last 7 days", "March", "September", "Older"};
    EXPECT_EQ(titles(ChatHistoryList::groupedChats(chats, calendarAt())), english);
    // Other month names keep the calendar order too.
    const QStringList german{"Today", "Yesterday", "Last 7 days", "März", "September", "Older"};
    EXPECT_EQ(titles(ChatHistoryList::groupedChats(chats, calendarAt(QLocale(QLocale::German, QLocale::Germany)))), german);
    const auto french = ChatHistoryList::groupedChats(chats, calendarAt(QLocale(QLocale::French, QLocale::France)));
    EXPECT_EQ(french[3].title, "mars");
    EXPECT_EQ(french[4].title, "septembre");
}

TEST(ChatHistorySections, RecordsNewestFirstAndEqualDatesKeepTheirOrder)
{
    // Chats a and c share one instant and b is half an hour later. The file path serves as a label
    // to read the resulting order from: b moves to the front, and a stays ahead of c as in the
    // input, which an unstable sort would not guarantee.
    const QDateTime sameSecond = berlin(2026, 1, 5, 9);
    const StoredChat a{chatAt(sameSecond), "a"};
    const StoredChat b{chatAt(berlin(2026, 1, 5, 9, 30)), "b"};
    const StoredChat c{chatAt(sameSecond), "c"};
    const auto sections = ChatHistoryList::groupedChats({a, b, c}, calendarAt());
    // Has to stop the test on failure, because the next lines index the first section.
    ASSERT_EQ(sections.size(), 1);
    QStringList order;
    for (const StoredChat& chat : sections[0].chats)
        order.append(chat.filePath);
    EXPECT_EQ(order, (QStringList{"b", "a", "c"}));
}

TEST(ChatHistoryRecord, AllFileNamesOnceInScalarOrder)
{
    // Five names in three messages, one of them without files, give three: a.png is counted once,
    // and C.png leads because capital C (U+0043) sorts before small a (U+0061).
    ChatHistoryItem item = chatAt(berlin(2026, 1, 5), {{"b.png", "a.png"}, {}, {"a.png", "C.png"}});
    EXPECT_EQ(item.allFileNames(), (QStringList{"C.png", "a.png", "b.png"}));

    // Canonically equal names count once; order goes by scalar values, not UTF-16 units.
    const QString composed = QString::fromUtf16(u"\u00E9.txt");
    // This spelling differs from the composed one in its code units, so a plain QString comparison
    // would keep both. The composed name comes first in the chat and is the form expected in the
    // result.
    const QString decomposed = QString::fromUtf16(u"e\u0301.txt");
    // In UTF-16 this character starts with the surrogate U+D835, which is smaller than U+FF21.
    // Sorting by code units would therefore put it before the full-width name, while sorting by
    // scalar value puts it after.
    const QString astral = QString::fromUtf16(u"\U0001D400.txt");  // U+1D400 after U+FF21
    const QString fullwidth = QString::fromUtf16(u"\uFF21.txt");
    item = chatAt(berlin(2026, 1, 5), {{composed, astral}, {decomposed, fullwidth}});
    EXPECT_EQ(item.allFileNames(), (QStringList{composed, fullwidth, astral}));
    EXPECT_TRUE(chatAt(berlin(2026, 1, 5)).allFileNames().isEmpty());
}

class ChatHistoryFolder : public ::testing::Test {
protected:
    // Asked for anew with each test, since the framework builds a fixture object per test. The
    // view is never given a path, so the records have to lie in exactly this folder for it to find
    // them. Tests that count records rely on it holding nothing from before.
    QString folder = Paths::chatHistoryDir();
};

TEST_F(ChatHistoryFolder, ReadsEveryEntryAndSkipsWhatIsNoRecord)
{
    ASSERT_FALSE(QFileInfo::exists(folder));
    // A missing folder gives an empty list, not nullopt: no chats yet is a normal result, and
    // nullopt is kept for a folder that cannot be listed.
    const auto none = ChatHistoryList::loadChatHistory(folder);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());
    EXPECT_TRUE(QFileInfo(folder).isDir());  // created when missing

    // The three times are an hour apart so that the order of the loaded list is certain: the 9:00
    // record first, then the 8:00 one.
    const ChatHistoryItem good = chatAt(berlin(2026, 1, 5, 9));
    const ChatHistoryItem renamed = chatAt(berlin(2026, 1, 5, 8));
    const ChatHistoryItem hidden = chatAt(berlin(2026, 1, 5, 7));
    ASSERT_TRUE(good.write(folder));
    writeFile(folder + "/saved copy", renamed.encode());        // no ".json": listed like any other
    writeFile(folder + "/.hidden-record", hidden.encode());     // hidden files are no chats,
    // The content is a complete, valid record, so just its dotted name can keep it out. If it were
    // listed, the chat saved as good would appear twice and the count below would be 3.
    writeFile(folder + "/." + good.id.toString(QUuid::WithoutBraces).toUpper() + ".json.Ab12Cd",
              good.encode());                                     // nor a write cut short, complete or not
    // The length is given explicitly because the data begins with zero bytes; without it
    // QByteArray would stop at the first one and the file would be empty.
    writeFile(folder + "/.DS_Store", QByteArray("\0\0\0\1Bud1", 9));
    writeFile(folder + "/damaged.json", good.encode().left(40));
    writeFile(folder + "/notes.txt", "plain text");
    QByteArray fraction = chatAt(berlin(2026, 1, 5)).encode();
    // Turns a time ending in Z into one with half a second, such as 11:00:00Z into 11:00:00.5Z.
    // The rest of the record stays valid, so the fraction alone is what gets it skipped.
    fraction.replace("Z\"", ".5Z\"");
    writeFile(folder + "/fraction.json", fraction);
    QDir(folder).mkdir("a folder");

    const auto chats = ChatHistoryList::loadChatHistory(folder);
    ASSERT_TRUE(chats);
    ASSERT_EQ(chats->size(), 2);
    EXPECT_EQ((*chats)[0].item, good);
    EXPECT_EQ((*chats)[1].item, renamed);
    // The path is the one the record was really read from, not one rebuilt from its id. Deleting
    // depends on this.
    EXPECT_EQ((*chats)[1].filePath, folder + "/saved copy");
}

TEST_F(ChatHistoryFolder, AFolderThatCannotBeListedKeepsWhatWasShown)
{
    // Creates the parent alone, so that a plain file can take the folder's place.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
    writeFile(folder, "a file where the folder should be");
    // nullopt, unlike an empty list, tells the caller that nothing was learned about the chats, so
    // a list already shown need not be cleared.
    EXPECT_EQ(ChatHistoryList::loadChatHistory(folder), std::nullopt);
    EXPECT_TRUE(QFileInfo(folder).isFile());
}

TEST_F(ChatHistoryFolder, DeleteRemovesTheFileTheRecordWasReadFrom)
{
    const ChatHistoryItem item = chatAt(berlin(2026, 1, 5, 9));
    const ChatHistoryItem other = chatAt(berlin(2026, 1, 5, 8));
    // Needed first because opening a file for writing does not create its folder.
    ASSERT_TRUE(QDir().mkpath(folder));
    // Stored under a lower-case name, as another writer might have done.
    const QString lowerCase = folder + "/" + item.id.toString(QUuid::WithoutBraces).toLower() + ".json";
    writeFile(lowerCase, item.encode());
    ASSERT_TRUE(other.write(folder));

    auto chats = *ChatHistoryList::loadChatHistory(folder);
    ASSERT_EQ(chats.size(), 2);
    // A path that is not in the list reports false and leaves the list as it was, so a failed
    // delete never drops a row.
    EXPECT_FALSE(ChatHistoryList::deleteChat(chats, folder + "/no such file.json"));  // nothing
    EXPECT_EQ(chats.size(), 2);
    EXPECT_TRUE(ChatHistoryList::deleteChat(chats, lowerCase));
    ASSERT_EQ(chats.size(), 1);
    EXPECT_FALSE(QFile::exists(lowerCase));
    EXPECT_TRUE(QFile::exists(folder + "/" + other.fileName()));
    EXPECT_EQ(ChatHistoryList::loadChatHistory(folder)->size(), 1);  // it does not come back
}

TEST_F(ChatHistoryFolder, OfTwoRecordsWithOneIdDeleteTakesTheChosenOne)
{
    // The chat as saved last, and an older copy of it the user kept under another name.
    const ChatHistoryItem newer = chatAt(berlin(2026, 1, 5, 9), {}, "newer reply");
    // The copy keeps the id and changes just the date and reply, so an id alone cannot tell which
    // of the two records was chosen.
    ChatHistoryItem older = newer;
    older.lastMessageDate = berlin(2026, 1, 2, 9).toUTC();
    older.firstAIResponse = "older reply";
    const QString newerPath = folder + "/" + newer.fileName();
    const QString olderPath = folder + "/copy of " + newer.fileName();
    const struct {
        int row;  // in the list, newest first
        // The copy is dated 2 January and the original 5 January, so row 0 is the newer record and
        // row 1 the older one.
        QString gone, kept;
    } cases[] = {{1, olderPath, newerPath}, {0, newerPath, olderPath}};
    for (const auto& c : cases) {
        // Both files are written again in each round, because the round before deleted one through
        // the menu and removed the other at its end.
        ASSERT_TRUE(newer.write(folder));
        writeFile(olderPath, older.encode());

        AppViewModel model(nullptr);
        ChatHistoryView view(&model);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        // The folder is read off the main thread.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.rows().size() == 2; }, 20000));
        const auto rows = view.rows();
        // Copied before the delete, so the later comparison does not rely on a row whose chat is
        // gone. The reply is used since both records share the id.
        const QString chosenReply = rows[c.row]->item().firstAIResponse;
        rows[c.row]->contextMenu()->actions()[0]->trigger();

        EXPECT_FALSE(QFile::exists(c.gone)) << c.row;
        EXPECT_TRUE(QFile::exists(c.kept)) << c.row;
        ASSERT_EQ(view.chatHistory().size(), 1);
        EXPECT_NE(view.chatHistory()[0].item.firstAIResponse, chosenReply) << "the chosen row goes from the list";
        EXPECT_EQ(view.chatHistory()[0].filePath, c.kept);
        QFile::remove(c.kept);
    }
}

TEST_F(ChatHistoryFolder, TheScreenListsSectionsRowsAndChips)
{
    // The view sorts chats into sections by the app's clock, so the dates are counted from it:
    // now, a day back and two years back give Today, Yesterday and Older.
    const QDateTime now = WallClock::now().toLocalTime();
    // Six names with a.jpg twice make five different ones. In sorted order the row shows the first
    // two, a.jpg and b.png, as chips and sums up the other three as "+3".
    const ChatHistoryItem many = chatAt(now, {{"e.pdf", "d.png"}, {"c.txt", "b.png", "a.jpg", "a.jpg"}}, "first line\nsecond line");
    const ChatHistoryItem one = chatAt(now.addDays(-1), {{"only.png"}});
    const ChatHistoryItem none = chatAt(now.addYears(-2));
    for (const ChatHistoryItem& item : {many, one, none})
        ASSERT_TRUE(item.write(folder));

    AppViewModel model(nullptr);
    ChatHistoryView view(&model);
    EXPECT_EQ(view.contentState(), "empty");  // nothing is read before the screen shows
    view.show();
    EXPECT_EQ(view.contentState(), "empty");  // read off the main thread: listed once read
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.contentState() == "list"; }, 20000));
    EXPECT_EQ(view.size(), ChatHistoryView::screenSize);
    EXPECT_EQ(view.sectionTitles(), (QStringList{"Today", "Yesterday", "Older"}));
    const auto rows = view.rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->chipNames(), (QStringList{"a.jpg", "b.png"}));
    EXPECT_EQ(rows[0]->moreFilesText(), "+3");
    EXPECT_TRUE(rows[0]->responseLine().startsWith("first line"));
    EXPECT_FALSE(rows[0]->responseLine().contains("second"));
    EXPECT_EQ(rows[1]->chipNames(), QStringList{"only.png"});
    EXPECT_EQ(rows[1]->moreFilesText(), "");
    EXPECT_TRUE(rows[2]->chipNames().isEmpty());

    // A click reopens the chat.
    QTest::mouseClick(rows[1], Qt::LeftButton, {}, rows[1]->rect().center());
    EXPECT_EQ(model.currentView(), ViewType::chat);
    EXPECT_EQ(model.currentChatId(), one.id);
    EXPECT_EQ(model.chatMessages(), one.messages);

    // Deleting the open chat removes its row and file and leaves the chat open.
    QMenu* menu = rows[1]->contextMenu();
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Delete");
    menu->actions()[0]->trigger();
    // The stored list shrinks at once, but the row widgets may follow later, which is why the row
    // count below is waited for.
    EXPECT_EQ(view.chatHistory().size(), 2);
    EXPECT_FALSE(QFile::exists(folder + "/" + one.fileName()));
    EXPECT_EQ(model.currentChatId(), one.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.rows().size() == 2; }, 20000));
    EXPECT_EQ(view.sectionTitles(), (QStringList{"Today", "Older"}));

    // Nothing is called on the view here: it has to pick up the new size from the preference
    // change by itself.
    Preferences::shared().setValue(PrefKey::chatWindowSizeLarge, true);
    EXPECT_EQ(view.size(), ChatHistoryView::largeScreenSize);
}

}  // namespace

// A row shows one line of the first reply however long the reply is: a reply of megabytes on one
// line draws as its first thousand characters do, and lines after a break never show.
// The sections follow the app's clock: at half past midnight a chat of an hour ago is yesterday's,
// and one of a minute ago today's.
TEST_F(ChatHistoryFolder, AtHalfPastMidnightAChatOfAnHourAgoIsYesterdays)
{
    // Set before the records are written, because their dates are taken from WallClock. At 00:30,
    // 3600 seconds back is 23:30 on the day before and 60 seconds back is 00:29 today.
    const TestClock clock(QDateTime(TestClock::midday().date(), QTime(0, 30)));
    for (const qint64 secondsAgo : {3600, 60})
        ASSERT_TRUE(chatAt(WallClock::now().addSecs(-secondsAgo)).write(folder));

    AppViewModel model(nullptr);
    ChatHistoryView view(&model);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.contentState() == "list"; }, 20000));
    EXPECT_EQ(view.sectionTitles(), (QStringList{"Today", "Yesterday"}));
}

TEST(ChatHistoryRow, ShowsOneLineOfAnyReply)
{
    const QDateTime now = QDateTime::currentDateTime();
    // Five characters repeated 4,194,304 times make about 21 million, all on one line. Its first
    // 1000 characters are 200 whole words.
    const QString huge = QStringLiteral("word ").repeated(4 * 1024 * 1024);
    const struct {
        const char* name;
        QString reply;
        QString sameAs;  // a reply whose row draws alike
    } cases[] = {
        {"hugeLine", huge, huge.left(1000) + QStringLiteral("\u2026")},
        {"hugeAfterABreak", QStringLiteral("short first line\n") + huge, QStringLiteral("short first line\u2026")},
        {"breakPastThePreview", huge.left(2000) + QStringLiteral("\nnext"), huge.left(1000) + QStringLiteral("\u2026")},
    };
    for (const auto& c : cases) {
        // Both rows get the same date and empty callbacks, so the reply is the one thing that can
        // make them differ.
        ChatHistoryItemView row(chatAt(now, {}, c.reply), [] {}, [] {});
        ChatHistoryItemView expected(chatAt(now, {}, c.sameAs), [] {}, [] {});
        // Where a line is cut depends on the width, so both rows get the same one. Each keeps the
        // height it asks for, and a row made taller by a long reply would then fail the image
        // comparison.
        for (ChatHistoryItemView* view : {&row, &expected})
            view->resize(600, view->sizeHint().height());
        EXPECT_EQ(row.responseLine(), expected.responseLine()) << c.name;
        EXPECT_TRUE(row.responseLine().endsWith(QStringLiteral("\u2026"))) << c.name;
        EXPECT_EQ(row.grab().toImage(), expected.grab().toImage()) << c.name;
    }
}
