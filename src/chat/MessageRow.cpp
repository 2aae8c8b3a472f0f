/*
 * Keeps its own copy of a message, lets one ChatBubble show it and paints the card underneath. The
 * setters store the new state first and then pass it to the bubble, whose height changes come back
 * as updateGeometry() so that the surrounding layout can follow. hasReplyCard() decides both the
 * margins and the painting.
 */
#include "chat/MessageRow.h"

#include "kit/Palette.h"
#include "chat/ChatBubble.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int cardRadius = 12;
constexpr int cardRoom = 4;

}  // namespace

MessageRow::MessageRow(const ChatMessage& message, const std::optional<QUuid>& streamingMessageId, QWidget* parent)
    : QWidget(parent), message_(message), streamingMessageId_(streamingMessageId), layout_(new QHBoxLayout(this))
{
    setObjectName(message.isUser ? QStringLiteral("userMessage") : QStringLiteral("assistantMessage"));
    bubble_ = new ChatBubble(message_, isStreaming(), chatMaxWidth, initialAssistantContentHeight, this);
    connect(bubble_, &ChatBubble::heightChanged, this, [this] { updateGeometry(); });
    layout_->addWidget(bubble_);
    applyCardMargins();
}

bool MessageRow::isStreaming() const { return streamingMessageId_ && *streamingMessageId_ == message_.id; }

void MessageRow::setMessage(const ChatMessage& message)
{
    if (message.content == message_.content && message.fileNames == message_.fileNames && message.isUser == message_.isUser)
        return;
    message_ = message;
    bubble_->setMessage(message_);
    // A streamed reply can start empty and so without a card. Its first text makes hasReplyCard()
    // true: the margins go from 0 to 4 and the card has to be painted.
    applyCardMargins();
    update();
}

void MessageRow::setStreamingMessageId(const std::optional<QUuid>& id)
{
    streamingMessageId_ = id;
    bubble_->setStreaming(isStreaming());
}

void MessageRow::applyCardMargins()
{
    const int room = hasReplyCard() ? cardRoom : 0;
    layout_->setContentsMargins(0, room, 0, room);
}

void MessageRow::paintEvent(QPaintEvent*)
{
    if (!hasReplyCard() || !bubble_)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card(bubble_->geometry());
    QPainterPath shadow;
    // Growing by 1 on each side and moving down by 1 leaves the shadow flush at the top, 1 pixel
    // out at the sides and 2 below: a card from y 4 to 104 gets a shadow from 4 to 106, inside the
    // row's margins.
    shadow.addRoundedRect(card.translated(0, 1).adjusted(-1, -1, 1, 1), cardRadius + 1, cardRadius + 1);
    painter.fillPath(shadow, QColor(0, 0, 0, 8));
    QPainterPath path;
    path.addRoundedRect(card, cardRadius, cardRadius);
    painter.fillPath(path, currentAppearance() == Appearance::dark ? QColor::fromRgbF(0.1f, 0.1f, 0.1f)
                                                                   : Color::textAreaBackground());
}

void MessageRow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}
