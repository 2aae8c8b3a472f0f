/*
 * Converts chat messages and their UUIDs to and from JSON. fromJson() relies on parseUuidText()
 * for the id and gives a message only when all members pass, while toJson() writes the id through
 * uuidText().
 */
#include "app/ChatMessage.h"

#include <QJsonArray>
#include <QRegularExpression>

QString uuidText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUuidText(const QString& text)
{
    // Tested before QUuid::fromString(), which also accepts other spellings, such as text in
    // braces.
    static const QRegularExpression canonical(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!canonical.match(text).hasMatch())
        return std::nullopt;
    return QUuid::fromString(text);
}

QJsonObject ChatMessage::toJson() const
{
    return QJsonObject{{QStringLiteral("id"), uuidText(id)},
                       {QStringLiteral("content"), content},
                       {QStringLiteral("isUser"), isUser},
                       {QStringLiteral("fileNames"), QJsonArray::fromStringList(fileNames)}};
}

std::optional<ChatMessage> ChatMessage::fromJson(const QJsonObject& object)
{
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue content = object.value(QStringLiteral("content"));
    const QJsonValue isUser = object.value(QStringLiteral("isUser"));
    const QJsonValue fileNames = object.value(QStringLiteral("fileNames"));
    // The types are checked up front because Qt's conversions do not fail: toBool() on a string
    // just gives false.
    if (!id.isString() || !content.isString() || !isUser.isBool() || !fileNames.isArray())
        return std::nullopt;
    ChatMessage message;
    const std::optional<QUuid> uuid = parseUuidText(id.toString());
    if (!uuid)
        return std::nullopt;
    // Replaces the random id that a new ChatMessage gives itself.
    message.id = *uuid;
    message.content = content.toString();
    message.isUser = isUser.toBool();
    for (const QJsonValue& name : fileNames.toArray()) {
        // A single entry that is not a string rejects the whole message.
        if (!name.isString())
            return std::nullopt;
        message.fileNames.append(name.toString());
    }
    return message;
}
