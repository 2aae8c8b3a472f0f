#pragma once

#include "app/ChatMessage.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// A stored chat: one compact JSON file per chat, "<UPPER-CASE UUID>.json" in the chat history
// folder, members written in the order id, lastMessageDate, firstAIResponse, messages.
// The date is RFC 3339 text in UTC without fractional seconds, e.g. "2025-03-14T09:26:53Z".
struct ChatHistoryItem {
    // The largest record file that is read back (and so the largest that is written).
    static constexpr qint64 maxRecordBytes = qint64(64) << 20;

    QUuid id;
    QDateTime lastMessageDate;
    QString firstAIResponse;
    QList<ChatMessage> messages;

    bool operator==(const ChatHistoryItem&) const = default;

    // The record a save of the open chat writes: the first assistant message's content (empty
    // when there is none) as `firstAIResponse`.
    static ChatHistoryItem fromConversation(const QUuid& id, const QList<ChatMessage>& messages, const QDateTime& now);

    QString fileName() const;  // "<UPPER-CASE UUID>.json"

    // The names of all files attached in the chat, each once (canonically equal names count as
    // one), sorted by Unicode scalar values of their composed (NFC) forms: "C.png" before "a.png".
    QStringList allFileNames() const;
    QByteArray encode() const;
    // UTF-16 units of its texts (replies, questions, file names).
    qint64 textLength() const;
    // Members are taken by name in any order; unknown members are ignored. On failure returns
    // none and, when `error` is given, a description such as
    // "Date string does not match expected format".
    static std::optional<ChatHistoryItem> decode(const QByteArray& bytes, QString* error = nullptr);

    // Writes the record whole (temporary file, then rename) into `folder`, creating the folder.
    // A record larger than maxRecordBytes is not written: it could never be read back.
    bool write(const QString& folder, QString* error = nullptr) const;
};

// "2025-03-14T09:26:53Z": the instant in UTC, fraction of a second dropped.
QString internetDateTimeText(const QDateTime& instant);
// Accepts "...Z" or a numeric offset "+01:00"; rejects fractional seconds and a missing zone.
std::optional<QDateTime> parseInternetDateTime(const QString& text);
