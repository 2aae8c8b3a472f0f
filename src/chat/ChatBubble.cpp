/*
 * Lays out one chat row as a column of file chips, content and typing dots, and keeps it in step
 * with a message that may still be growing. The constructor and setMessage classify the text, and
 * rebuildContent turns that kind into one of three content views. While the kind stays the same,
 * new text goes to the existing view instead of a new one. The child views are held in QPointers,
 * which turn null on deletion, so those pointers double as the record of what the column currently
 * shows.
 */
#include "chat/ChatBubble.h"

#include "chat/AssistantMarkdownMathView.h"
#include "chat/FileNameGrid.h"
#include "chat/MarkdownReplyView.h"
#include "chat/MarkdownTextView.h"
#include "chat/MessageMathRule.h"
#include "chat/TypingIndicator.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

ChatBubble::ChatBubble(const ChatMessage& message, bool isStreaming, int chatMaxWidth, int assistantContentHeight,
                       QWidget* parent)
    : QWidget(parent), message_(message), isStreaming_(isStreaming), chatMaxWidth_(chatMaxWidth),
      assistantContentHeight_(assistantContentHeight)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    column_ = new QWidget(this);
    columnLayout_ = new QVBoxLayout(column_);
    columnLayout_->setContentsMargins(0, 0, 0, 0);
    columnLayout_->setSpacing(4);
    if (message_.isUser) {
        column_->setMaximumWidth(chatMaxWidth_);
        row->addStretch(1);
        row->addWidget(column_);
    } else {
        row->addWidget(column_, 1);
    }
    // The order matters: rebuildContent reads kind_ and places the content after the chips if they
    // exist, and the dots are then appended last.
    kind_ = contentKindFor(message_);
    updateFileGrid();
    rebuildContent();
    updateTypingIndicator();
}

ChatBubble::ContentKind ChatBubble::contentKindFor(const ChatMessage& message, qsizetype mathFreeLength)
{
    if (message.isUser)
        return ContentKind::userText;
    return containsMath(message.content, mathFreeLength) ? ContentKind::assistantMath : ContentKind::assistantText;
}

// rebuildContent leaves just one of the three pointers set, so the order of these checks doesn't
// affect the result.
QWidget* ChatBubble::contentView() const
{
    if (mathView_)
        return mathView_;
    if (replyView_)
        return replyView_;
    return textView_;
}

FileNameGrid* ChatBubble::fileNameGrid() const { return fileGrid_; }

TypingIndicator* ChatBubble::typingIndicator() const { return typingIndicator_; }

void ChatBubble::setMessage(const ChatMessage& message)
{
    const bool filesChanged = message.fileNames != message_.fileNames;
    // A streamed reply without math so far is searched for math in what it gained only.
    const qsizetype mathFree =
        kind_ == ContentKind::assistantText && message.content.startsWith(message_.content) ? message_.content.size() : 0;
    // The math-free length had to be taken from the old text before this overwrites it. If 100
    // characters without math grow to 120, containsMath is told that the first 100 hold none; text
    // that was rewritten rather than extended passes 0.
    message_ = message;
    if (filesChanged)
        updateFileGrid();
    const ContentKind kind = contentKindFor(message_, mathFree);
    if (kind != kind_) {
        kind_ = kind;
        rebuildContent();
    } else if (mathView_) {
        mathView_->setMarkdown(message_.content);
    } else if (replyView_) {
        replyView_->setMarkdownText(message_.content);
    } else if (textView_) {
        textView_->setMarkdownText(message_.content);
    }
    updateGeometry();
    emit heightChanged();
}

void ChatBubble::setStreaming(bool isStreaming)
{
    if (isStreaming == isStreaming_)
        return;
    isStreaming_ = isStreaming;
    updateTypingIndicator();
    updateGeometry();
    emit heightChanged();
}

void ChatBubble::rebuildContent()
{
    delete textView_;
    delete replyView_;
    delete mathView_;
    // Chips take slot 0 when present, so the content goes to slot 1, which also keeps it above
    // dots already in the column.
    const int index = fileGrid_ ? 1 : 0;
    if (kind_ == ContentKind::assistantMath) {
        mathView_ = new AssistantMarkdownMathView(message_.content, assistantContentHeight_, column_);
        connect(mathView_, &AssistantMarkdownMathView::contentHeightChanged, this, &ChatBubble::contentHeightChanged);
        columnLayout_->insertWidget(index, mathView_);
    } else if (kind_ == ContentKind::assistantText) {
        replyView_ = new MarkdownReplyView(message_.content, column_);
        columnLayout_->insertWidget(index, replyView_);
    } else {
        textView_ = new MarkdownTextView(message_.content, true, column_);
        textView_->setMaximumWidth(chatMaxWidth_);
        columnLayout_->insertWidget(index, textView_, 0, Qt::AlignRight);
    }
}

void ChatBubble::updateFileGrid()
{
    // Deleting before the empty check makes the chips disappear when a message loses its files.
    delete fileGrid_;
    if (message_.fileNames.isEmpty())
        return;
    fileGrid_ = new FileNameGrid(message_.fileNames, 250, 0.35, column_);
    columnLayout_->insertWidget(0, fileGrid_, 0, message_.isUser ? Qt::AlignRight : Qt::AlignLeft);
}

void ChatBubble::updateTypingIndicator()
{
    if (!isStreaming_) {
        // The dots are a child of the holder and go with it, which nulls typingIndicator_ and lets
        // a later call build them again.
        delete typingHolder_;
        return;
    }
    if (typingIndicator_)
        return;
    // Inside a holder so that the dots keep 8 px on their leading side and 4 on top.
    auto* holder = new QWidget(column_);
    typingHolder_ = holder;
    auto* holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(8, 4, 0, 0);
    typingIndicator_ = new TypingIndicator(holder);
    holderLayout->addWidget(typingIndicator_);
    holderLayout->addStretch(1);
    columnLayout_->addWidget(holder);
}

void ChatBubble::contentHeightChanged(int height)
{
    // Kept so that a page view built later by rebuildContent starts at the last reported height.
    assistantContentHeight_ = height;
    updateGeometry();
    emit heightChanged();
}

void ChatBubble::dropKeyboardFocus()
{
    if (QWidget* window = QApplication::activeWindow()) {
        if (QWidget* focus = window->focusWidget())
            focus->clearFocus();
    }
}

void ChatBubble::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        dropKeyboardFocus();
    QWidget::mousePressEvent(event);
}
