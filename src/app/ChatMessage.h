#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// One message of a chat. JSON: {"id": upper-case UUID text, "content", "isUser", "fileNames"}.
struct ChatMessage {
    QUuid id = QUuid::createUuid();
    QString content;
    bool isUser = false;
    QStringList fileNames;

    bool operator==(const ChatMessage&) const = default;

    QJsonObject toJson() const;
    // All four members are required with their JSON types; other members are ignored.
    static std::optional<ChatMessage> fromJson(const QJsonObject& object);
};

// Canonical upper-case UUID text with hyphens, without braces.
QString uuidText(const QUuid& id);
// Parses canonical UUID text (either case, no braces); none when it is not one.
std::optional<QUuid> parseUuidText(const QString& text);
