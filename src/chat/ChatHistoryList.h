#pragma once

#include "app/ChatHistoryItem.h"
#include "rendering/SnipHistory.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The saved chats as the chat history screen lists them: every readable record of the folder,
// newest first, grouped into date sections. Widget-free; main thread.

// One record and the file it was read from (deleting removes exactly that file).
struct StoredChat {
    ChatHistoryItem item;
    QString filePath;
};

// One date section: "Today", "Yesterday", "Last 7 days", a month name or "Older".
struct ChatHistorySection {
    QString title;
    int order = 0;  // position in the display order (months by their number), see sectionOrder
    QList<StoredChat> chats;
};

namespace ChatHistoryList {

// The titles in display order when written in English; "Older" comes after all of them.
const QStringList& sectionTitleOrder();

// The record's section title: the snip history's date rule applied to its last save.
QString sectionTitle(const ChatHistoryItem& item, const HistoryCalendar& calendar);
// Today 0, Yesterday 1, Last 7 days 2, January 3 ... December 14, Older 15. Month sections go
// by month number, so the order holds in every language.
int sectionOrder(const ChatHistoryItem& item, const HistoryCalendar& calendar);

// Whether section `a` comes before section `b`.
bool sectionPrecedes(const ChatHistorySection& a, const ChatHistorySection& b);

// Every entry of the folder (hidden ones too, in the file system's order) read and decoded;
// entries that cannot be read or decoded are logged and skipped. Sorted newest first, stably.
// Creates the folder when nothing exists at its path. None when the folder cannot be created or
// listed (logged): the caller keeps what it shows.
std::optional<QList<StoredChat>> loadChatHistory(const QString& folder);

// Sections in display order, each newest first (stable); a section per title that has records.
QList<ChatHistorySection> groupedChats(const QList<StoredChat>& chats, const HistoryCalendar& calendar);

// Removes the record read from `filePath` from `chats` and deletes exactly that file: two files
// may hold one id (a user's copy, a lower-case name), so the id does not name a row. A failed
// removal is logged and the record stays out of the list. False when no record came from there.
bool deleteChat(QList<StoredChat>& chats, const QString& filePath);

}  // namespace ChatHistoryList
