#pragma once

#include "platform/WallClock.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// One finished conversion as stored: one compact JSON file "<UPPER-CASE UUID>.json" in the
// file-to-text history folder, {"id", "timestamp", "sourceName", "text"}, the timestamp in RFC
// 3339 UTC without fractional seconds ("2025-03-01T09:30:00Z").
struct FileToTextHistoryItem {
    QUuid id;
    QDateTime timestamp;
    QString sourceName;  // the converted file's name, extension included
    QString text;

    bool operator==(const FileToTextHistoryItem&) const = default;

    QString fileName() const;  // "<UPPER-CASE UUID>.json"
    QByteArray encode() const;
    // All four keys with their types are required; other keys are ignored. The id must be a
    // UUID written as 36 characters (either letter case).
    static std::optional<FileToTextHistoryItem> decode(const QByteArray& bytes);
};

// The history folder's records: listing, reading, writing and removing, each synchronous.
// Failures are written to the debug log with the window's prefix and otherwise only returned.
namespace FileToTextHistoryStore {

inline constexpr qint64 maxRecordBytes = 256ll * 1024 * 1024;

// Every readable record of `folder`, newest first (the listing order among equal times); none
// when the folder cannot be listed. Only names ending in ".json" (that letter case) count.
std::optional<QList<FileToTextHistoryItem>> load(const QString& folder);
// Writes a new record with a fresh id and `now`; returns it, or none when writing failed.
std::optional<FileToTextHistoryItem> save(const QString& folder, const QString& sourceName, const QString& text,
                                          const QDateTime& now = WallClock::now());
// Removes the record's file; returns whether it was removed.
bool remove(const QString& folder, const FileToTextHistoryItem& item);

}  // namespace FileToTextHistoryStore
