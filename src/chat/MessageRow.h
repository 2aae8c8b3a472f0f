#pragma once

#include "app/ChatMessage.h"

#include <QUuid>
#include <QWidget>

#include <optional>

class ChatBubble;
class QHBoxLayout;

// One row of the chat's message list: the message's bubble and, behind a reply that has text,
// a rounded card with a faint shadow (4 pixels of room above and below it).
class MessageRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int chatMaxWidth = 400;
    static constexpr int initialAssistantContentHeight = 24;

    MessageRow(const ChatMessage& message, const std::optional<QUuid>& streamingMessageId, QWidget* parent = nullptr);

    const ChatMessage& message() const { return message_; }
    // The message grew (a streamed piece) or another message is streaming.
    void setMessage(const ChatMessage& message);
    void setStreamingMessageId(const std::optional<QUuid>& id);
    bool hasReplyCard() const { return !message_.isUser && !message_.content.isEmpty(); }
    ChatBubble* bubble() const { return bubble_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool isStreaming() const;
    void applyCardMargins();

    ChatMessage message_;
    std::optional<QUuid> streamingMessageId_;
    QHBoxLayout* layout_;
    ChatBubble* bubble_ = nullptr;
};
