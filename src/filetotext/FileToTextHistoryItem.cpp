/*
 * Turns finished conversions into JSON bytes and back, and keeps each in a file of its own in a
 * folder. save() makes a record with a new id and writes it under the name derived from that id;
 * load() lists the folder, decodes what it finds and sorts it; remove() derives the name from the
 * id again. No list or index is held between calls, so the folder's contents are the only state.
 */
#include "filetotext/FileToTextHistoryItem.h"

#include "app/ChatHistoryItem.h"
#include "platform/DebugLog.h"
#include "platform/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Quotes and escapes one string by way of a one-element array, because QJsonDocument writes only
// arrays and objects at the top level. The compact form has no spaces or line breaks, so cutting
// one byte from each end removes just the brackets: the 5 bytes ["a"] become the 3 bytes "a".
QByteArray jsonString(const QString& text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

}  // namespace

QString FileToTextHistoryItem::fileName() const
{
    return id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".json");
}

// A QJsonObject would write its keys sorted, with sourceName and text ahead of timestamp. Every
// value passes through jsonString(), so quotes or line breaks in the text cannot end its string
// early.
QByteArray FileToTextHistoryItem::encode() const
{
    // Assembled by hand to keep the key order of the stored files.
    return "{\"id\":" + jsonString(id.toString(QUuid::WithoutBraces).toUpper()) +
           ",\"timestamp\":" + jsonString(internetDateTimeText(timestamp)) +
           ",\"sourceName\":" + jsonString(sourceName) + ",\"text\":" + jsonString(text) + "}";
}

std::optional<FileToTextHistoryItem> FileToTextHistoryItem::decode(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // A top-level array parses without an error, so the object check is needed as well.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue timestamp = object.value(QLatin1String("timestamp"));
    const QJsonValue sourceName = object.value(QLatin1String("sourceName"));
    const QJsonValue text = object.value(QLatin1String("text"));
    // A missing key gives an undefined value, so this one test turns away absent, null and wrongly
    // typed fields alike.
    if (!id.isString() || !timestamp.isString() || !sourceName.isString() || !text.isString())
        return std::nullopt;
    // The id becomes a file name: only the plain 8-4-4-4-12 form is taken.
    static const QRegularExpression uuidForm(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!uuidForm.match(id.toString()).hasMatch())
        return std::nullopt;
    const std::optional<QDateTime> date = parseInternetDateTime(timestamp.toString());
    if (!date)
        return std::nullopt;
    return FileToTextHistoryItem{QUuid::fromString(id.toString()), *date, sourceName.toString(), text.toString()};
}

namespace FileToTextHistoryStore {

// None means the folder could not be listed, while an empty list means it holds no usable record.
// One bad file does not fail the load: it is passed over and the rest are still returned.
std::optional<QList<FileToTextHistoryItem>> load(const QString& folder)
{
    QDir dir(folder);
    if (!dir.exists() || !dir.isReadable()) {
        debugLog(QStringLiteral("FileToTextView: Error loading history: ") +
                 QStringLiteral("The folder \"%1\" could not be listed.").arg(folder));
        return std::nullopt;
    }
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                            QDir::Unsorted);
    QList<FileToTextHistoryItem> items;
    for (const QString& name : names) {
        // Hidden files are not records: a whole-file write in progress (or cut short) is one.
        if (!name.endsWith(QLatin1String(".json")) || name.size() == 5 || name.startsWith(QLatin1Char('.')))
            continue;
        const std::optional<QByteArray> bytes = readRegularFile(dir.filePath(name), maxRecordBytes);
        if (!bytes)
            continue;
        if (std::optional<FileToTextHistoryItem> item = FileToTextHistoryItem::decode(*bytes))
            items << *item;
    }
    // The comparison is strict, as the sort requires, and the stable sort leaves equal times in
    // listing order: 09:00, 10:00, 10:00 becomes the two 10:00 records as listed, then 09:00.
    std::stable_sort(items.begin(), items.end(), [](const FileToTextHistoryItem& a, const FileToTextHistoryItem& b) {
        return a.timestamp > b.timestamp;
    });
    return items;
}

// The id is fresh on every call, so converting the same source twice gives two records rather than
// replacing the first.
std::optional<FileToTextHistoryItem> save(const QString& folder, const QString& sourceName, const QString& text,
                                          const QDateTime& now)
{
    const FileToTextHistoryItem item{QUuid::createUuid(), now, sourceName, text};
    // A value here is the error, so entering the branch means the write failed.
    if (const std::optional<FileError> error = writeFileWhole(QDir(folder).filePath(item.fileName()), item.encode())) {
        debugLog(QStringLiteral("FileToTextView: Error saving history item: ") + error->description);
        return std::nullopt;
    }
    return item;
}

// Only the item's id matters here, since the path comes from it alone. A file that is already gone
// counts as a failure, because QFile::remove() returns false for it.
bool remove(const QString& folder, const FileToTextHistoryItem& item)
{
    QFile file(QDir(folder).filePath(item.fileName()));
    if (!file.remove()) {
        debugLog(QStringLiteral("FileToTextView: Error deleting history item: ") + file.errorString());
        return false;
    }
    return true;
}

}  // namespace FileToTextHistoryStore
