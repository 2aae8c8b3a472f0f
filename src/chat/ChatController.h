#pragma once

#include "app/AppViewModel.h"
#include "kit/Palette.h"
#include "services/ErrorType.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class ModelService;
class QTimer;
class WakeNotifier;

// The chat screen's state and everything it does apart from drawing: the send pipeline with its
// limits, the attachments of the next message, a reply streaming into its assistant message, the
// error card's kind and action, the keyboard handling and the auto-hiding top bar. The chat view
// owns one per screen and draws it. The conversation itself lives in the application state, and a
// reply outlives the screen: its pieces and its saving never depend on this object. Main thread only.
class ChatController : public QObject {
    Q_OBJECT
public:
    // `showPopover` shows the popover again (after the file panel).
    ChatController(AppViewModel* viewModel, std::function<void()> showPopover, QObject* parent = nullptr);
    ~ChatController() override;

    // --- State -------------------------------------------------------------------------------
    AppViewModel* viewModel() const { return viewModel_; }
    ModelService& modelService() const;
    // "chatWindowSizeLarge": the screen's large size.
    bool chatWindowSizeLarge() const;

    // The composer's text. Setting it runs the input filter (presentation emoji removed, at most
    // 5000 characters), so what is stored may differ from what was given: the editor shows
    // messageText() after each messageTextChanged.
    const QString& messageText() const { return messageText_; }
    void setMessageText(const QString& text);

    bool isTextFieldFocused() const { return isTextFieldFocused_; }
    void setIsTextFieldFocused(bool focused);

    int textEditorHeight() const { return textEditorHeight_; }
    void setTextEditorHeight(int height);

    bool isPlaceholderVisible() const { return isPlaceholderVisible_; }
    void setIsPlaceholderVisible(bool visible);

    // Whether the key monitor and the "enterKeyPressed" observation are installed (shown screen).
    bool hasKeyMonitor() const { return localEventMonitor_; }
    bool isObservingEnterKey() const { return enterToSendObserver_.has_value(); }

    qint64 totalChatFileSize() const { return totalChatFileSize_; }
    bool isTopBarVisible() const { return isTopBarVisible_; }
    bool isTopBarPollRunning() const { return topBarVisibilityTimer_ != nullptr; }
    bool isTopBarHidePending() const { return topBarHideTimer_ != nullptr; }
    bool isAnimating() const { return isAnimating_; }
    bool isReceivingMessage() const { return isReceivingMessage_; }
    const std::optional<QUuid>& streamingMessageId() const { return streamingMessageId_; }
    bool forceTopBarVisible() const { return forceTopBarVisible_; }
    bool shouldHideTopBar() const { return shouldHideTopBar_; }
    const OptionalErrorType& chatError() const { return chatError_; }
    Appearance colorScheme() const { return currentAppearance(); }

    // --- Questions the screen asks when it draws -----------------------------------------------
    // The paperclip is disabled: more than 14 file names in the chat, or 150 MiB sent.
    bool isAttachmentLimitReached() const;
    // The chat's messages hold 5001 characters or more: banner, input area disabled.
    bool isContextTooLarge() const;
    // The chat history folder holds at least one entry (hidden ones too): the message list is
    // shown instead of the introduction.
    bool savedChatExists() const;
    // The top bar is drawn: the pointer asks for it, it is forced, or the model menu is open.
    bool shouldShowTopBar() const;
    // The send button is enabled: some non-blank text, no reply under way, context not too large.
    bool canSend() const;

    // --- Operations --------------------------------------------------------------------------
    // Checks the limits, appends the user's message and an empty assistant message and hands the
    // conversation to the model service. Returns whether the message left.
    bool sendMessage();
    // Empties the composer and the attachments, clears the error and starts a new conversation.
    // A reply under way runs on; the input area stays disabled until it ends.
    void newChat();
    void showSnipHistory();
    void showChatHistory();
    // Drops every waiting attachment with the file's path.
    void removeAttachment(const QString& path);
    // The end of the open panel: `accepted` false when it was cancelled.
    void handlePickedFiles(bool accepted, const QStringList& paths);
    // The error card's button.
    void performErrorAction(ErrorType kind);
    // The screen entered / left the visible popover.
    void appear();
    void disappear();
    bool isShown() const { return shown_; }

    // The key monitor's decision for one key press (Ctrl+N, Return); true when it was consumed.
    // Ctrl+N counts only with Ctrl alone: Shift, Alt, Meta or Caps Lock on prevent it.
    bool handleKeyPress(int key, Qt::KeyboardModifiers modifiers, bool capsLockOn = false);

    // --- Seams for the platform and tests -----------------------------------------------------
    // Opens a page in the browser (default: the desktop's URL handler).
    void setUrlOpener(std::function<void(const QUrl&)> opener) { urlOpener_ = std::move(opener); }
    // Where the top-bar poll finds the pointer and the frame of the key window (none: no key
    // window). Defaults: the cursor and the focused window's frame.
    void setTopBarGeometrySources(std::function<QPoint()> pointer, std::function<std::optional<QRect>()> keyWindowFrame);
    // The band of the key window's frame that asks for the top bar: 20 to 70 pixels below its top.
    static QRect topBarBand(const QRect& keyWindowFrame);

    static constexpr int topBarPollIntervalMs = 100;
    static constexpr int topBarHideDelayMs = 2000;
    static constexpr int initialTextEditorHeight = 32;

signals:
    void messageTextChanged();
    void isTextFieldFocusedChanged();
    void textEditorHeightChanged();
    void isPlaceholderVisibleChanged();
    void totalChatFileSizeChanged();
    void isTopBarVisibleChanged();
    void forceTopBarVisibleChanged();
    void isAnimatingChanged();
    void isReceivingMessageChanged();
    void streamingMessageIdChanged();
    void chatErrorChanged();
    void chatWindowSizeLargeChanged();
    // The input filter ran: the view re-measures the editor (0.1 s ease-out).
    void editorRemeasureRequested();
    // A snip was handed to the composer: the caret goes to the very start and into view.
    void caretToStartRequested();
    // Anything the screen draws may have changed (also the conversation, the attachments and
    // the model menu): one signal for a simple redraw.
    void stateChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Reply;

    void setIsTopBarVisible(bool visible);
    void setIsReceivingMessage(bool receiving);
    void setStreamingMessageId(const std::optional<QUuid>& id);
    void setChatError(const OptionalErrorType& error);
    void setTotalChatFileSize(qint64 size);
    void applyForceTopBarVisibleRule();
    void installKeyMonitor();
    void removeKeyMonitor();
    void pollTopBar();
    void stopHideTimer();
    void finishReply(OptionalErrorType error);
    // Takes a result handed to the chat into the composer; false when none waits.
    bool takeHandedOverText();
    // Another conversation became the open one (new chat, loaded chat).
    void conversationReplaced();

    static void applyPiece(const QPointer<AppViewModel>& viewModel, const std::shared_ptr<Reply>& reply, const QString& piece);
    static void showPieces(const QPointer<AppViewModel>& viewModel, const std::shared_ptr<Reply>& reply);
    static void completeReply(const QPointer<AppViewModel>& viewModel, const QPointer<ChatController>& screen,
                              const std::shared_ptr<Reply>& reply, OptionalErrorType error);

    AppViewModel* viewModel_;
    std::function<void()> showPopover_;
    std::function<void(const QUrl&)> urlOpener_;
    std::function<QPoint()> pointerSource_;
    std::function<std::optional<QRect>()> keyWindowFrameSource_;

    QString messageText_;
    bool isTextFieldFocused_ = false;
    int textEditorHeight_ = initialTextEditorHeight;
    bool isPlaceholderVisible_ = true;
    std::optional<quint64> enterToSendObserver_;
    bool localEventMonitor_ = false;
    qint64 totalChatFileSize_ = 0;
    bool isTopBarVisible_ = false;
    QTimer* topBarVisibilityTimer_ = nullptr;
    bool isAnimating_ = false;
    bool isReceivingMessage_ = false;
    std::optional<QUuid> streamingMessageId_;
    bool forceTopBarVisible_ = false;
    QTimer* topBarHideTimer_ = nullptr;
    bool shouldHideTopBar_ = false;
    OptionalErrorType chatError_;

    bool shown_ = false;
    WakeNotifier* wakeObserver_ = nullptr;
};
