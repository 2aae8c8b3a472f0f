#include "chat/MessageRow.h"

#include "app/AppFont.h"
#include "app/Palette.h"
#include "chat/ChatStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

constexpr int cardRadius = 12;
constexpr int cardRoom = 4;

// A message as plain text: the user's right-aligned on a grey bubble, a reply left-aligned.
class PlainBubble : public QWidget {
public:
    PlainBubble(const ChatMessage& message, bool streaming, QWidget* parent) : QWidget(parent), isUser_(message.isUser)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        if (!message.fileNames.isEmpty()) {
            auto* files = ChatStyle::label(message.fileNames.join(QStringLiteral(", ")), appFont(10), ChatStyle::secondaryText(), this);
            column->addWidget(files, 0, message.isUser ? Qt::AlignRight : Qt::AlignLeft);
        }
        text_ = ChatStyle::label(message.content, appFont(12), ChatStyle::primaryText(), this);
        text_->setWordWrap(true);
        text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text_->setContentsMargins(8, 6, 8, 6);
        text_->setVisible(!message.content.isEmpty() || message.isUser);
        if (message.isUser)
            text_->setMaximumWidth(MessageRow::chatMaxWidth);
        column->addWidget(text_, 0, message.isUser ? Qt::AlignRight : Qt::AlignLeft);
        if (streaming) {
            auto* typing = ChatStyle::label(QStringLiteral("•••"), appFont(12), ChatStyle::secondaryText(), this);
            typing->setContentsMargins(8, 4, 0, 0);
            column->addWidget(typing, 0, Qt::AlignLeft);
        }
        if (message.isUser)
            row->addStretch(1);
        row->addLayout(column, message.isUser ? 0 : 1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!isUser_ || !text_->isVisible())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(text_->geometry()), 10, 10);
        QColor grey = ChatStyle::grey();
        grey.setAlphaF(0.2);
        painter.fillPath(path, grey);
    }

private:
    bool isUser_;
    QLabel* text_;
};

}  // namespace

MessageRow::MessageRow(const ChatMessage& message, const std::optional<QUuid>& streamingMessageId, QWidget* parent)
    : QWidget(parent), message_(message), streamingMessageId_(streamingMessageId), layout_(new QHBoxLayout(this))
{
    rebuildBubble();
}

void MessageRow::setMessage(const ChatMessage& message)
{
    if (message.content == message_.content && message.fileNames == message_.fileNames && message.isUser == message_.isUser)
        return;
    message_ = message;
    rebuildBubble();
}

void MessageRow::setStreamingMessageId(const std::optional<QUuid>& id)
{
    const bool was = streamingMessageId_ == message_.id;
    streamingMessageId_ = id;
    if (was != (id == message_.id))
        rebuildBubble();
}

void MessageRow::rebuildBubble()
{
    delete bubble_;
    bubble_ = new PlainBubble(message_, streamingMessageId_ && *streamingMessageId_ == message_.id, this);
    layout_->addWidget(bubble_);
    applyCardMargins();
    update();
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
