#pragma once

#include "app/ChatMessage.h"

#include <QPointer>
#include <QWidget>

class AssistantMarkdownMathView;
class FileNameGrid;
class MarkdownReplyView;
class MarkdownTextView;
class QVBoxLayout;
class TypingIndicator;

// One row of the chat's message list. A user's message stands right-aligned in a grey bubble at
// most `chatMaxWidth` wide; a reply stands left-aligned without a bubble, across the whole row.
// Attached file names stand as chips above the text, three moving dots below the reply being
// streamed. Replies with math go to the Markdown-and-math page, everything else to the native
// text view. A click on the row's empty part takes keyboard focus from the window's focus widget.
class ChatBubble : public QWidget {
    Q_OBJECT
public:
    enum class ContentKind { userText, assistantText, assistantMath };

    static constexpr int defaultChatMaxWidth = 400;

    ChatBubble(const ChatMessage& message, bool isStreaming, int chatMaxWidth = defaultChatMaxWidth,
               int assistantContentHeight = 24, QWidget* parent = nullptr);

    // The message with its latest content (a streamed reply grows); the content view follows,
    // switching to the page when a reply first holds math.
    void setMessage(const ChatMessage& message);
    const ChatMessage& message() const { return message_; }

    // Whether this message is the reply being streamed (shows the typing dots).
    void setStreaming(bool isStreaming);
    bool isStreaming() const { return isStreaming_; }

    ContentKind contentKind() const { return kind_; }
    // `mathFreeLength`: how many of the content's first characters are known to hold no math.
    static ContentKind contentKindFor(const ChatMessage& message, qsizetype mathFreeLength = 0);
    // The height the page is given (its start value until the page reports one).
    int assistantContentHeight() const { return assistantContentHeight_; }

    QWidget* contentView() const;
    FileNameGrid* fileNameGrid() const;
    TypingIndicator* typingIndicator() const;

    // Makes the active window's focus widget give up keyboard focus.
    static void dropKeyboardFocus();

signals:
    // The row's height may have changed: new text, a new page height, the dots shown or hidden.
    void heightChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void rebuildContent();
    void updateFileGrid();
    void updateTypingIndicator();
    void contentHeightChanged(int height);

    ChatMessage message_;
    bool isStreaming_ = false;
    int chatMaxWidth_ = defaultChatMaxWidth;
    int assistantContentHeight_ = 24;
    ContentKind kind_ = ContentKind::assistantText;
    QWidget* column_ = nullptr;
    QVBoxLayout* columnLayout_ = nullptr;
    QPointer<FileNameGrid> fileGrid_;
    QPointer<MarkdownTextView> textView_;      // a user's message
    QPointer<MarkdownReplyView> replyView_;    // a reply without math
    QPointer<AssistantMarkdownMathView> mathView_;
    QPointer<TypingIndicator> typingIndicator_;
    QPointer<QWidget> typingHolder_;
};
