#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

// Reading the snips folder into the history list: one item per readable snip record, newest
// first, grouped into date sections. Widget-free; every function here is safe on any thread.

// One saved snip.
struct HistoryItem {
    QString id;           // the record's file name, e.g. "screenshot_1712345678.123456.json"
    QString filePath;     // where the record was read from; deleting removes exactly this file
    QDateTime timestamp;  // the record's "timestamp"; invalid when the calendar cannot hold it
    double seconds = 0;   // the record's "timestamp" as stored (seconds since 1970): the sort key
    QString latex;        // the record's "latex"
    QString previewText;  // one-line preview of `latex`
};

// One date section of the list.
struct HistorySection {
    QString id;  // equal to the title
    QString title;
    QList<HistoryItem> items;  // newest first
};

// A cheap fingerprint of the snips folder: a changed one means the folder must be read again.
struct HistoryDirectorySignature {
    qint64 itemCount = 0;
    double latestModificationTime = 0;  // seconds since 1970, 0 when no entry has one
    // Names, identities, kinds, sizes and times of the entries in listing order (0 for none): a
    // rename, a file put in a record's place or an edit that leaves the latest time as it was
    // still changes it.
    quint64 entriesDigest = 0;
    // An entry was modified within the file system's time step of the listing, so a further
    // edit may leave every field as it is: such a signature never shows the folder unchanged.
    bool recentChange = false;

    bool operator==(const HistoryDirectorySignature& other) const
    {
        return itemCount == other.itemCount && latestModificationTime == other.latestModificationTime &&
               entriesDigest == other.entriesDigest;
    }
};

// The records of a folder and the signature of the listing they were read from.
struct HistoryFolderContents {
    QList<HistoryItem> items;                            // newest first
    std::optional<HistoryDirectorySignature> signature;  // nullopt when the folder cannot be listed
};

// The calendar the sections are drawn with: "now", the user's time zone and locale. Tests
// inject fixed values; the app uses current().
struct HistoryCalendar {
    QDateTime now;
    QTimeZone timeZone;
    QLocale locale;
    static HistoryCalendar current();
};

namespace SnipHistory {

// Fingerprint of the folder's "*.json" entries (hidden entries skipped); nullopt when the folder
// cannot be listed.
std::optional<HistoryDirectorySignature> directorySignature(const QString& folder);

// Every readable record of the folder, newest first; records with equal timestamps keep their
// order by file name. Unreadable records are logged and left out.
QList<HistoryItem> loadAllHistoryItems(const QString& folder);

// The same items together with the folder's signature, from one listing of the folder: what a
// load needs when it reads the folder anyway.
HistoryFolderContents readHistoryFolder(const QString& folder);
// The same, unless the folder's signature equals `cached` and `cached` was not taken right after
// a change (nullopt then; two absent signatures are equal). The folder is listed and each
// entry looked at once either way.
std::optional<HistoryFolderContents> readHistoryFolderIfChanged(const QString& folder,
                                                                const std::optional<HistoryDirectorySignature>& cached);

// The largest record read. Records hold a screen image, so the bound is generous: a snip of
// several 4K screens stays well below it.
inline constexpr qint64 maxRecordBytes = qint64(128) << 20;

// One record: nullopt when it is not a regular file of at most maxRecordBytes, cannot be read,
// or lacks a numeric "timestamp" or a string "latex".
std::optional<HistoryItem> loadHistoryItem(const QString& filePath);
// The same from the record's bytes; `error` says what is wrong with a record that gives none.
std::optional<HistoryItem> decodeHistoryItem(const QByteArray& bytes, const QString& filePath, QString* error = nullptr);

// "Today", "Yesterday", "Last 7 days", a month name, or "Older".
QString sectionTitle(const QDateTime& date, const HistoryCalendar& calendar);

// Items grouped by title, each group in the given order.
QHash<QString, QList<HistoryItem>> groupItemsBySection(const QList<HistoryItem>& items, const HistoryCalendar& calendar);

// The sections in display order: Today, Yesterday, Last 7 days, the last twelve months from the
// current one backwards, Older; only those that have items.
QList<HistorySection> buildSections(const QList<HistoryItem>& items, const HistoryCalendar& calendar);

// Newest first, stable.
void sortNewestFirst(QList<HistoryItem>& items);

}  // namespace SnipHistory
