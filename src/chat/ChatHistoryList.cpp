/*
 * Loads a folder of saved chats, one record per file, and arranges them in date sections. Loading
 * gives a newest-first list in which each chat carries its file's path; grouping sorts that list
 * into titled sections, and deletion uses the path to find the chat in the list and on disk.
 * Titles and ranks must come from the same calendar, or a section would land in the wrong place.
 */
#include "chat/ChatHistoryList.h"

#include "platform/DebugLog.h"
#include "platform/Paths.h"
#include "platform/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

constexpr qint64 kMaxRecordBytes = ChatHistoryItem::maxRecordBytes;

// Ranks 0 to 2 belong to the fixed titles, 3 to 14 to the months and 15 to "Older", so different
// titles never share a rank.
constexpr int kMonthOrderBase = 2;  // January is 3
constexpr int kOlderOrder = 15;

void logLoadError(const QString& description)
{
    debugLog(QStringLiteral("Error loading chat history: ") + description);
}

}  // namespace

namespace ChatHistoryList {

const QStringList& sectionTitleOrder()
{
    // sectionOrder uses the positions of the first three titles as their ranks, so these must stay
    // in front and in this order.
    static const QStringList order{
        QStringLiteral("Today"),   QStringLiteral("Yesterday"), QStringLiteral("Last 7 days"), QStringLiteral("January"),
        QStringLiteral("February"), QStringLiteral("March"),    QStringLiteral("April"),       QStringLiteral("May"),
        QStringLiteral("June"),    QStringLiteral("July"),      QStringLiteral("August"),      QStringLiteral("September"),
        QStringLiteral("October"), QStringLiteral("November"),  QStringLiteral("December"),
    };
    return order;
}

QString sectionTitle(const ChatHistoryItem& item, const HistoryCalendar& calendar)
{
    return SnipHistory::sectionTitle(item.lastMessageDate, calendar);
}

int sectionOrder(const ChatHistoryItem& item, const HistoryCalendar& calendar)
{
    const QString title = sectionTitle(item, calendar);
    const qsizetype fixed = sectionTitleOrder().indexOf(title);
    // A month's title is found beyond the base and an unlisted title gives -1; both go on to the
    // tests below.
    if (fixed >= 0 && fixed <= kMonthOrderBase)
        return int(fixed);
    if (title == QLatin1String("Older"))
        return kOlderOrder;
    // The month is read in the calendar's time zone: 23:30 UTC on 31 January is already February
    // one hour further east, which gives 4 and not 3.
    return kMonthOrderBase + item.lastMessageDate.toTimeZone(calendar.timeZone).date().month();
}

bool sectionPrecedes(const ChatHistorySection& a, const ChatHistorySection& b)
{
    return a.order < b.order;
}

// No value means that the folder itself could not be used; an empty list means that it held no
// readable chat. A single bad file is logged and skipped, so it does not hide the others.
std::optional<QList<StoredChat>> loadChatHistory(const QString& folder)
{
    const QFileInfo info(folder);
    // A link whose target is gone counts as not existing. It is not created anew but fails the
    // folder test below.
    if (!info.exists() && !info.isSymLink() && !Paths::ensureDir(folder)) {
        logLoadError(QStringLiteral("The folder \u201c%1\u201d could not be created.").arg(info.fileName()));
        return std::nullopt;
    }
    const QDir dir(folder);
    // The folder is queried afresh because `info` may still hold what it found before the folder
    // was created.
    if (!QFileInfo(folder).isDir() || !QFileInfo(folder).isReadable()) {
        logLoadError(QStringLiteral("The folder \u201c%1\u201d cannot be listed.").arg(info.fileName()));
        return std::nullopt;
    }
    QList<StoredChat> chats;
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : names) {
        // Hidden files are not chats: a whole-file write in progress (or cut short) is one.
        if (name.startsWith(QLatin1Char('.')))
            continue;
        const QString path = dir.filePath(name);
        FileError readError;
        const std::optional<QByteArray> bytes = readRegularFile(path, kMaxRecordBytes, &readError);
        if (!bytes) {
            logLoadError(readError.description);
            continue;
        }
        QString decodeError;
        std::optional<ChatHistoryItem> item = ChatHistoryItem::decode(*bytes, &decodeError);
        if (!item) {
            logLoadError(name + QStringLiteral(": ") + decodeError);
            continue;
        }
        chats.append({std::move(*item), path});
    }
    // Newest first; chats with equal dates keep the order in which the folder listed them.
    std::stable_sort(chats.begin(), chats.end(), [](const StoredChat& a, const StoredChat& b) {
        return a.item.lastMessageDate > b.item.lastMessageDate;
    });
    return chats;
}

QList<ChatHistorySection> groupedChats(const QList<StoredChat>& chats, const HistoryCalendar& calendar)
{
    QList<ChatHistorySection> sections;
    for (const StoredChat& chat : chats) {
        const QString title = sectionTitle(chat.item, calendar);
        // Today, March, Today gives two sections, the first with two chats: a title seen before is
        // reused even when its chats are not adjacent.
        auto section = std::find_if(sections.begin(), sections.end(), [&](const ChatHistorySection& s) { return s.title == title; });
        if (section == sections.end()) {
            sections.append({title, sectionOrder(chat.item, calendar), {}});
            // Appending may move the list's storage, so the iterator is taken again.
            section = sections.end() - 1;
        }
        section->chats.append(chat);
    }
    std::stable_sort(sections.begin(), sections.end(), sectionPrecedes);
    for (ChatHistorySection& section : sections)
        std::stable_sort(section.chats.begin(), section.chats.end(), [](const StoredChat& a, const StoredChat& b) {
            // Sorting again inside each section frees callers from passing the chats in date
            // order.
            return a.item.lastMessageDate > b.item.lastMessageDate;
        });
    return sections;
}

// The result says whether the chat was in the list, not whether its file went: a failed removal is
// only logged. `filePath` is still read after the erase, so it must not refer to a string inside
// `chats`.
bool deleteChat(QList<StoredChat>& chats, const QString& filePath)
{
    const auto found =
        std::find_if(chats.begin(), chats.end(), [&](const StoredChat& chat) { return chat.filePath == filePath; });
    if (found == chats.end())
        return false;
    chats.erase(found);
    QFile file(filePath);
    if (!file.remove())
        debugLog(QStringLiteral("Error deleting chat history file: ") + file.errorString());
    return true;
}

}  // namespace ChatHistoryList
