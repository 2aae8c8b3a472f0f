/*
 * Converts a chat between its in-memory form and the JSON record kept on disk. Writing goes from
 * write() through a size check to encode(), which appends the members by hand to one buffer, and
 * then to a whole-file write. Reading goes through decode(), which looks members up by name and
 * gives an item only when each required one is present and well formed. Both directions share the
 * date format of internetDateTimeText() and parseInternetDateTime(), which holds whole seconds, so
 * an item with a fractional date does not compare equal after a round trip.
 */
#include "app/ChatHistoryItem.h"

#include "platform/Paths.h"
#include "platform/WholeFile.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

namespace {

// Appends the compact JSON text of one value (QJsonObject sorts its keys, so records are assembled
// by hand to keep the member order of the file format). A record is appended to one buffer: a
// reply may be megabytes long, and every concatenation would copy it again.
void appendJson(QByteArray& out, const QJsonValue& value)
{
    // QJsonDocument takes only an array or an object at the top, so the value is wrapped in an
    // array and the two brackets are cut off again: the text a"b gives ["a\"b"], of which "a\"b"
    // is appended. Qt thus does all the escaping.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    out.append(array.constData() + 1, array.size() - 2);
}

// The key is escaped like a value. Commas are left to the caller, which knows whether another
// member follows.
void appendMember(QByteArray& out, const char* key, const QJsonValue& value)
{
    appendJson(out, QString::fromLatin1(key));
    out += ':';
    appendJson(out, value);
}

void appendMessage(QByteArray& out, const ChatMessage& message)
{
    out += '{';
    appendMember(out, "id", uuidText(message.id));
    out += ',';
    appendMember(out, "content", message.content);
    out += ',';
    appendMember(out, "isUser", message.isUser);
    out += ',';
    appendMember(out, "fileNames", QJsonArray::fromStringList(message.fileNames));
    out += '}';
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

}  // namespace

QString internetDateTimeText(const QDateTime& instant)
{
    // The Z in the format is a quoted literal, not a computed zone, so the conversion to UTC must
    // come first: 10:26:53 at +01:00 is written as 09:26:53Z. Without it, local time would be
    // labelled as UTC.
    return instant.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> parseInternetDateTime(const QString& text)
{
    // Anchored at the very end: a plain "$" would also accept a trailing line feed.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
        "([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(Z|([+-])([0-9]{2}):([0-9]{2}))")));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // The pattern checks digits only; the ranges are checked here. "2025-02-30" matches but is no
    // valid QDate, and "24:00:00" is no valid QTime.
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    if (m.captured(7) != QLatin1String("Z")) {
        const int hours = m.captured(9).toInt();
        const int minutes = m.captured(10).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // The offset is local time minus UTC, in seconds: "-05:30" gives (5 * 3600 + 30 * 60) * -1
        // = -19800, so 10:00:00-05:30 is returned as 15:30:00 UTC.
        offsetSeconds = (hours * 3600 + minutes * 60) * (m.captured(8) == QLatin1String("-") ? -1 : 1);
    }
    return QDateTime(date, time, QTimeZone(offsetSeconds)).toUTC();
}

ChatHistoryItem ChatHistoryItem::fromConversation(const QUuid& id, const QList<ChatMessage>& messages,
                                                  const QDateTime& now)
{
    ChatHistoryItem item;
    item.id = id;
    item.lastMessageDate = now;
    // Stops at the first assistant message even when its content is empty; later replies are not
    // considered.
    for (const ChatMessage& message : messages) {
        if (!message.isUser) {
            item.firstAIResponse = message.content;
            break;
        }
    }
    item.messages = messages;
    return item;
}

QString ChatHistoryItem::fileName() const
{
    return uuidText(id) + QStringLiteral(".json");
}

QStringList ChatHistoryItem::allFileNames() const
{
    struct Name {
        QString shown;
        QList<uint> scalars;  // of the composed form: what equality and order go by
    };
    QList<Name> names;
    for (const ChatMessage& message : messages) {
        for (const QString& name : message.fileNames) {
            // "é" may be stored as one code point or as "e" plus a combining accent; both compose
            // to U+00E9 and count as one name, shown in the spelling met first. Scalars are
            // compared instead of UTF-16 units because surrogates (from 0xD800) would sort
            // characters above U+FFFF before those from U+E000 on.
            QList<uint> scalars = name.normalized(QString::NormalizationForm_C).toUcs4();
            if (std::none_of(names.begin(), names.end(), [&](const Name& n) { return n.scalars == scalars; }))
                names.append({name, std::move(scalars)});
        }
    }
    std::stable_sort(names.begin(), names.end(), [](const Name& a, const Name& b) { return a.scalars < b.scalars; });
    QStringList result;
    for (const Name& name : names)
        result.append(name.shown);
    return result;
}

QByteArray ChatHistoryItem::encode() const
{
    QByteArray out;
    // Only an estimate to avoid regrowing: two messages with 1000 units of text in all reserve
    // 1000 + 512 + 400 = 1912 bytes. Escapes and non-ASCII text may need more, and the buffer then
    // grows.
    out.reserve(textLength() + 512 + 200 * messages.size());
    out += '{';
    appendMember(out, "id", uuidText(id));
    out += ',';
    appendMember(out, "lastMessageDate", internetDateTimeText(lastMessageDate));
    out += ',';
    appendMember(out, "firstAIResponse", firstAIResponse);
    out += ",";
    // Only the key goes through appendJson; the array is built by hand so that each message keeps
    // its member order and is appended directly to the buffer.
    appendJson(out, QStringLiteral("messages"));
    out += ":[";
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (i > 0)
            out += ',';
        appendMessage(out, messages[i]);
    }
    out += "]}";
    return out;
}

qint64 ChatHistoryItem::textLength() const
{
    // The first reply is counted here and again as its message's content, because the record
    // stores it twice.
    qint64 length = firstAIResponse.size();
    for (const ChatMessage& message : messages) {
        length += message.content.size();
        for (const QString& name : message.fileNames)
            length += name.size();
    }
    return length;
}

std::optional<ChatHistoryItem> ChatHistoryItem::decode(const QByteArray& bytes, QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        setError(error, QStringLiteral("The data is not a JSON object"));
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    ChatHistoryItem item;

    const QJsonValue id = object.value(QStringLiteral("id"));
    // The type is tested first because toString() turns a non-string into an empty string, which
    // would hide what is wrong.
    const std::optional<QUuid> uuid = id.isString() ? parseUuidText(id.toString()) : std::nullopt;
    if (!uuid) {
        setError(error, QStringLiteral("\"id\" is missing or not UUID text"));
        return std::nullopt;
    }
    item.id = *uuid;

    const QJsonValue first = object.value(QStringLiteral("firstAIResponse"));
    if (!first.isString()) {
        setError(error, QStringLiteral("\"firstAIResponse\" is missing or not a string"));
        return std::nullopt;
    }
    item.firstAIResponse = first.toString();

    const QJsonValue messages = object.value(QStringLiteral("messages"));
    if (!messages.isArray()) {
        setError(error, QStringLiteral("\"messages\" is missing or not an array"));
        return std::nullopt;
    }
    for (const QJsonValue& entry : messages.toArray()) {
        // One bad message rejects the whole record, so a chat is never loaded with gaps. An empty
        // array is accepted.
        std::optional<ChatMessage> message = entry.isObject() ? ChatMessage::fromJson(entry.toObject()) : std::nullopt;
        if (!message) {
            setError(error, QStringLiteral("A message is missing a member or has a wrong type"));
            return std::nullopt;
        }
        item.messages.append(*message);
    }

    // Checked last, so a record with several faults reports the id, the first reply or the
    // messages before the date.
    const QJsonValue date = object.value(QStringLiteral("lastMessageDate"));
    if (!date.isString()) {
        setError(error, QStringLiteral("\"lastMessageDate\" is missing or not a string"));
        return std::nullopt;
    }
    const std::optional<QDateTime> instant = parseInternetDateTime(date.toString());
    if (!instant) {
        setError(error, QStringLiteral("Date string does not match expected format"));
        return std::nullopt;
    }
    item.lastMessageDate = *instant;
    return item;
}

bool ChatHistoryItem::write(const QString& folder, QString* error) const
{
    if (!Paths::ensureDir(folder)) {
        setError(error, QStringLiteral("Cannot create the folder %1").arg(folder));
        return false;
    }
    // Every UTF-16 unit of the texts takes at least one byte of the record: a chat whose texts
    // alone pass the bound is refused before it is encoded.
    const QByteArray bytes = textLength() > maxRecordBytes ? QByteArray() : encode();
    // Empty bytes stand for the refusal above, as encode() yields at least the braces and keys.
    // The second test catches growth in encoding: 40 million "é" are 40 million units, under the
    // bound of 67108864, but 80 million bytes in UTF-8.
    if (bytes.isEmpty() || bytes.size() > maxRecordBytes) {
        setError(error, QStringLiteral("The chat is larger than %1 bytes").arg(maxRecordBytes));
        return false;
    }
    if (const auto failure = writeFileWhole(QDir(folder).filePath(fileName()), bytes)) {
        setError(error, failure->description);
        return false;
    }
    return true;
}
