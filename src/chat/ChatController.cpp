#include "chat/ChatController.h"

#include "app/AccountService.h"
#include "app/ChatHistoryItem.h"
#include "app/StatusBarControl.h"
#include "chat/ChatLimits.h"
#include "platform/DebugLog.h"
#include "platform/NotificationCenter.h"
#include "platform/WallClock.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/WakeNotifier.h"
#include "services/ModelService.h"
#include "services/WebAPI.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace {

constexpr auto kEnterKeyPressed = "enterKeyPressed";
constexpr quint32 kX11LockMask = 1u << 1;  // LockMask of the X11 key state

}  // namespace

// One reply on its way. It belongs to the conversation it was asked in, not to the screen: it keeps
// its own copy of that conversation, so when the user opens another chat meanwhile the reply still
// ends up in its own record instead of being dropped or saved into the chat now open.
struct ChatController::Reply {
    std::optional<QUuid> chatId;
    QUuid placeholderId;
    QList<ChatMessage> conversation;  // ends with the placeholder
    QString unshown;                  // pieces not yet in the open chat's message
    bool showQueued = false;
};

ChatController::ChatController(AppViewModel* viewModel, std::function<void()> showPopover, QObject* parent)
    : QObject(parent), viewModel_(viewModel), showPopover_(std::move(showPopover))
{
    urlOpener_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    pointerSource_ = [] { return QCursor::pos(); };
    keyWindowFrameSource_ = []() -> std::optional<QRect> {
        if (QWindow* window = QGuiApplication::focusWindow())
            return window->frameGeometry();
        return std::nullopt;
    };
    connect(viewModel_, &AppViewModel::chatMessagesChanged, this, &ChatController::stateChanged);
    connect(viewModel_, &AppViewModel::currentChatIdChanged, this, &ChatController::conversationReplaced);
    // A result handed over while the screen is shown belongs to the chat on screen (the result's
    // chat button opens the chat first and hands the text over after).
    connect(viewModel_, &AppViewModel::tempLatexForChatChanged, this, [this] {
        if (shown_)
            takeHandedOverText();
    });
    connect(viewModel_, &AppViewModel::selectedFilesChanged, this, &ChatController::stateChanged);
    connect(&modelService(), &ModelService::isModelSelectorOpenChanged, this, &ChatController::stateChanged);
    connect(&Preferences::shared(), &Preferences::changed, this, [this](const QString& key) {
        if (key == QLatin1String(PrefKey::chatWindowSizeLarge)) {
            emit chatWindowSizeLargeChanged();
            emit stateChanged();
        }
    });
}

ChatController::~ChatController()
{
    if (shown_)
        disappear();
}

ModelService& ChatController::modelService() const
{
    return ModelService::shared();
}

bool ChatController::chatWindowSizeLarge() const
{
    return Preferences::shared().boolValue(QLatin1String(PrefKey::chatWindowSizeLarge), false);
}

// --- State setters ------------------------------------------------------------------------------

void ChatController::setMessageText(const QString& text)
{
    // The input filter: storing the filtered text is a change of its own, which finds nothing more.
    const QString filtered = filteredComposerText(text);
    const bool changed = filtered != messageText_;
    messageText_ = filtered;
    // The editor already shows `text`; when the filter took something out it must show what is
    // kept, even if that equals the text before the edit (an emoji typed and removed).
    if (changed || filtered != text)
        emit messageTextChanged();
    if (changed)
        emit stateChanged();
    emit editorRemeasureRequested();
}

void ChatController::setIsTextFieldFocused(bool focused)
{
    if (isTextFieldFocused_ == focused)
        return;
    isTextFieldFocused_ = focused;
    emit isTextFieldFocusedChanged();
}

void ChatController::setTextEditorHeight(int height)
{
    if (textEditorHeight_ == height)
        return;
    textEditorHeight_ = height;
    emit textEditorHeightChanged();
    emit stateChanged();
}

void ChatController::setIsPlaceholderVisible(bool visible)
{
    if (isPlaceholderVisible_ == visible)
        return;
    isPlaceholderVisible_ = visible;
    emit isPlaceholderVisibleChanged();
    emit stateChanged();
}

void ChatController::setIsTopBarVisible(bool visible)
{
    if (isTopBarVisible_ == visible)
        return;
    isTopBarVisible_ = visible;
    emit isTopBarVisibleChanged();
    emit stateChanged();
}

void ChatController::setIsReceivingMessage(bool receiving)
{
    if (isReceivingMessage_ == receiving)
        return;
    isReceivingMessage_ = receiving;
    emit isReceivingMessageChanged();
    emit stateChanged();
}

void ChatController::setStreamingMessageId(const std::optional<QUuid>& id)
{
    if (streamingMessageId_ == id)
        return;
    streamingMessageId_ = id;
    emit streamingMessageIdChanged();
    emit stateChanged();
}

void ChatController::setChatError(const OptionalErrorType& error)
{
    if (chatError_ == error)
        return;
    chatError_ = error;
    emit chatErrorChanged();
    emit stateChanged();
}

void ChatController::setTotalChatFileSize(qint64 size)
{
    if (totalChatFileSize_ == size)
        return;
    totalChatFileSize_ = size;
    emit totalChatFileSizeChanged();
    emit stateChanged();
}

void ChatController::applyForceTopBarVisibleRule()
{
    const bool force = viewModel_->chatMessages().isEmpty() || chatError_.has_value();
    if (forceTopBarVisible_ == force)
        return;
    forceTopBarVisible_ = force;
    emit forceTopBarVisibleChanged();
    emit stateChanged();
}

// --- Questions ----------------------------------------------------------------------------------

bool ChatController::isAttachmentLimitReached() const
{
    return ::isAttachmentLimitReached(viewModel_->chatMessages(), totalChatFileSize_);
}

bool ChatController::isContextTooLarge() const
{
    return ::isContextTooLarge(viewModel_->chatMessages());
}

bool ChatController::savedChatExists() const
{
    // Asked on every redraw: one entry is enough to know.
    QDirIterator entries(Paths::chatHistoryDir(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return entries.hasNext();
}

bool ChatController::shouldShowTopBar() const
{
    return isTopBarVisible_ || forceTopBarVisible_ || modelService().isModelSelectorOpen();
}

bool ChatController::canSend() const
{
    return !messageText_.trimmed().isEmpty() && !isReceivingMessage_ && !isContextTooLarge();
}

// --- Send pipeline ------------------------------------------------------------------------------

bool ChatController::sendMessage()
{
    if (messageText_.trimmed().isEmpty())
        return false;
    if (isContextTooLarge())
        return false;
    if (isReceivingMessage_)
        return false;

    const QList<SelectedFile> attachments = viewModel_->selectedFiles();
    if (!fitsChatLimits(viewModel_->chatMessages(), totalChatFileSize_, attachments)) {
        // The text and the attachments stay in the composer.
        applyForceTopBarVisibleRule();
        return false;
    }

    ChatMessage userMessage;
    userMessage.content = messageText_;  // as typed, not trimmed
    userMessage.isUser = true;
    for (const SelectedFile& file : attachments)
        userMessage.fileNames.append(file.name);
    viewModel_->appendChatMessage(userMessage);
    setTotalChatFileSize(totalChatFileSize_ + attachmentBytes(attachments));

    const std::optional<QString> imagePath = imagePathToSend(attachments);
    setMessageText(QString());
    setIsTextFieldFocused(true);
    setIsPlaceholderVisible(true);

    // The new message reaches the model once, as the conversation's last entry.
    const ChatMessageList conversation = conversationForModel(viewModel_->chatMessages());

    ChatMessage placeholder;
    placeholder.isUser = false;
    viewModel_->appendChatMessage(placeholder);

    auto reply = std::make_shared<Reply>();
    reply->chatId = viewModel_->currentChatId();
    reply->placeholderId = placeholder.id;
    reply->conversation = viewModel_->chatMessages();

    setStreamingMessageId(placeholder.id);
    setIsReceivingMessage(true);

    // The handlers may run on any thread and after this screen is gone; they hold the
    // application state weakly and always go through the event queue, which keeps their order.
    const QPointer<AppViewModel> viewModel(viewModel_);
    const QPointer<ChatController> screen(this);
    modelService().sendMessage(
        conversation, QString(), imagePath,
        [viewModel, reply](const QString& piece) {
            QMetaObject::invokeMethod(
                qApp, [viewModel, reply, piece] { applyPiece(viewModel, reply, piece); }, Qt::QueuedConnection);
        },
        [viewModel, screen, reply](OptionalErrorType error) {
            QMetaObject::invokeMethod(
                qApp, [viewModel, screen, reply, error] { completeReply(viewModel, screen, reply, error); },
                Qt::QueuedConnection);
        });

    viewModel_->setSelectedFiles({});
    applyForceTopBarVisibleRule();
    return true;
}

void ChatController::applyPiece(const QPointer<AppViewModel>& viewModel, const std::shared_ptr<Reply>& reply,
                                const QString& piece)
{
    reply->conversation.last().content += piece;
    reply->unshown += piece;
    // The pieces waiting in the queue with this one (a fast peer's pieces come many to a read)
    // reach the open chat as one change: a change costs the length of the whole reply further
    // on, a piece only its own.
    if (reply->showQueued)
        return;
    reply->showQueued = true;
    QMetaObject::invokeMethod(qApp, [viewModel, reply] { showPieces(viewModel, reply); }, Qt::QueuedConnection);
}

void ChatController::showPieces(const QPointer<AppViewModel>& viewModel, const std::shared_ptr<Reply>& reply)
{
    reply->showQueued = false;
    const QString pieces = std::exchange(reply->unshown, QString());
    if (pieces.isEmpty() || !viewModel)
        return;
    const QList<ChatMessage>& messages = viewModel->chatMessages();
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (messages[i].id == reply->placeholderId) {
            if (messages[i].content.isEmpty())
                debugLog(QStringLiteral("ChatController: a reply streams in"));
            viewModel->updateChatMessage(i, [&pieces](ChatMessage& message) { message.content += pieces; });
            return;
        }
    }
}

void ChatController::completeReply(const QPointer<AppViewModel>& viewModel, const QPointer<ChatController>& screen,
                                   const std::shared_ptr<Reply>& reply, OptionalErrorType error)
{
    showPieces(viewModel, reply);  // the end comes after the last piece
    if (screen)
        screen->finishReply(error);
    if (error || !viewModel)
        return;

    bool stillOpen = false;
    for (const ChatMessage& message : viewModel->chatMessages())
        stillOpen = stillOpen || message.id == reply->placeholderId;
    if (stillOpen) {
        viewModel->saveChatHistory();
        return;
    }
    if (!reply->chatId)
        return;
    // The same chat was opened again from its record, which predates this exchange: unless the
    // user has added to it since, it takes the exchange in, so the next save cannot drop it.
    const QList<ChatMessage>& open = viewModel->chatMessages();
    if (viewModel->currentChatId() == reply->chatId && open.size() < reply->conversation.size() &&
        std::equal(open.begin(), open.end(), reply->conversation.begin(),
                   [](const ChatMessage& a, const ChatMessage& b) { return a.id == b.id; })) {
        viewModel->setChatMessages(reply->conversation);
        viewModel->saveChatHistory();
        return;
    }
    // Another chat was opened meanwhile: the reply goes into its own conversation's record, and
    // the chat now open is left alone.
    const ChatHistoryItem item =
        ChatHistoryItem::fromConversation(*reply->chatId, reply->conversation, WallClock::now());
    QString failure;
    if (!item.write(Paths::chatHistoryDir(), &failure))
        debugLog(QStringLiteral("Error saving chat history: ") + failure);
}

void ChatController::finishReply(OptionalErrorType error)
{
    setIsReceivingMessage(false);
    setStreamingMessageId(std::nullopt);
    setChatError(error);
}

// --- Other operations ---------------------------------------------------------------------------

void ChatController::newChat()
{
    setMessageText(QString());
    setIsPlaceholderVisible(true);
    viewModel_->setSelectedFiles({});
    viewModel_->newChat();
    setIsTextFieldFocused(true);
    setTotalChatFileSize(0);
    setChatError(std::nullopt);
}

void ChatController::showSnipHistory()
{
    viewModel_->setCurrentView(ViewType::history);
}

void ChatController::showChatHistory()
{
    viewModel_->setCurrentView(ViewType::chatHistory);
}

void ChatController::removeAttachment(const QString& path)
{
    QList<SelectedFile> files = viewModel_->selectedFiles();
    files.removeIf([&path](const SelectedFile& file) { return file.path == path; });
    if (files.size() != viewModel_->selectedFiles().size())
        viewModel_->setSelectedFiles(files);
}

void ChatController::handlePickedFiles(bool accepted, const QStringList& paths)
{
    if (!accepted)
        return;
    QList<std::optional<SelectedFile>> picked;
    for (const QString& path : paths)
        picked.append(selectedFileAt(path));
    const QList<SelectedFile> kept = acceptedPickedFiles(viewModel_->selectedFiles().size(), picked);
    if (!kept.isEmpty())
        viewModel_->setSelectedFiles(viewModel_->selectedFiles() + kept);
    QTimer::singleShot(0, this, [this] {
        if (showPopover_)
            showPopover_();
        if (StatusBarControl* statusBar = viewModel_->statusBarManager())
            statusBar->activateApplication();
    });
}

void ChatController::performErrorAction(ErrorType kind)
{
    switch (kind) {
    case ErrorType::usageLimit:
        if (const std::optional<QUrl> site = WebAPI::endpointURL(QString()); site && urlOpener_)
            urlOpener_(*site);
        break;
    case ErrorType::authError:
        if (AccountService* account = viewModel_->firebaseManager())
            account->signOut();
        viewModel_->setIsLoggedIn(false);
        viewModel_->setUserProfile(std::nullopt);
        viewModel_->signIn();
        break;
    case ErrorType::apiError:
    case ErrorType::unknown:
    case ErrorType::recitation:
        break;
    }
}

// --- Keys ---------------------------------------------------------------------------------------

bool ChatController::handleKeyPress(int key, Qt::KeyboardModifiers modifiers, bool capsLockOn)
{
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (key == Qt::Key_N && held == Qt::ControlModifier && !capsLockOn) {
        viewModel_->showNewChat();
        return true;
    }
    if (isTextFieldFocused_ && !isReceivingMessage_ && key == Qt::Key_Return && !(held & Qt::ShiftModifier)) {
        sendMessage();  // consumed also when a check stops it: Return in a blank editor does nothing
        return true;
    }
    return false;
}

bool ChatController::eventFilter(QObject* watched, QEvent* event)
{
    if (localEventMonitor_ && event->type() == QEvent::KeyPress) {
        const auto* keyEvent = static_cast<QKeyEvent*>(event);
        // Qt's modifiers leave out Caps Lock; on X11 the native state carries it as the lock bit.
        static const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
        const bool capsLockOn = x11 && (keyEvent->nativeModifiers() & kX11LockMask);
        if (handleKeyPress(keyEvent->key(), keyEvent->modifiers(), capsLockOn))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

void ChatController::installKeyMonitor()
{
    removeKeyMonitor();
    // An application-wide filter sees this application's key presses before any widget does.
    qApp->installEventFilter(this);
    localEventMonitor_ = true;
}

void ChatController::removeKeyMonitor()
{
    if (!localEventMonitor_)
        return;
    qApp->removeEventFilter(this);
    localEventMonitor_ = false;
}

// --- Appearing and the top bar ------------------------------------------------------------------

void ChatController::appear()
{
    if (shown_)
        disappear();
    shown_ = true;

    setIsTextFieldFocused(true);
    Preferences& prefs = Preferences::shared();
    if (prefs.boolValue(QLatin1String(PrefKey::newChatStarted), false))
        prefs.setValue(QLatin1String(PrefKey::newChatStarted), false);

    if (!takeHandedOverText())
        setIsPlaceholderVisible(true);

    installKeyMonitor();
    enterToSendObserver_ = NotificationCenter::shared().addObserverOnMain(
        QString::fromLatin1(kEnterKeyPressed), this, [this](const Notification&) {
            if (isTextFieldFocused_ && !isReceivingMessage_)
                sendMessage();
        });
    wakeObserver_ = new WakeNotifier(this);
    connect(wakeObserver_, &WakeNotifier::didWake, this, [this] {
        if (shown_)
            installKeyMonitor();
    });

    topBarVisibilityTimer_ = new QTimer(this);
    topBarVisibilityTimer_->setInterval(topBarPollIntervalMs);
    connect(topBarVisibilityTimer_, &QTimer::timeout, this, &ChatController::pollTopBar);
    topBarVisibilityTimer_->start();

    applyForceTopBarVisibleRule();
    QTimer::singleShot(0, this, [this] {
        if (isAnimating_)
            return;
        isAnimating_ = true;
        emit isAnimatingChanged();
        emit stateChanged();
    });
}

bool ChatController::takeHandedOverText()
{
    const std::optional<QString> snip = viewModel_->tempLatexForChat();
    if (!snip)
        return false;
    setMessageText(QStringLiteral("\n \n") + *snip);
    viewModel_->setTempLatexForChat(std::nullopt);
    setIsPlaceholderVisible(false);
    QTimer::singleShot(0, this, [this] {
        emit caretToStartRequested();
        setIsTextFieldFocused(true);
    });
    return true;
}

void ChatController::conversationReplaced()
{
    // The error card and the bytes sent belong to the conversation they came from: a chat
    // started elsewhere (a hot key, the result's chat button) starts without them.
    setChatError(std::nullopt);
    setTotalChatFileSize(0);
    applyForceTopBarVisibleRule();
}

void ChatController::disappear()
{
    if (enterToSendObserver_) {
        NotificationCenter::shared().removeObserver(*enterToSendObserver_);
        enterToSendObserver_.reset();
    }
    delete wakeObserver_;
    wakeObserver_ = nullptr;
    removeKeyMonitor();
    delete topBarVisibilityTimer_;
    topBarVisibilityTimer_ = nullptr;
    stopHideTimer();
    shown_ = false;
}

void ChatController::setTopBarGeometrySources(std::function<QPoint()> pointer,
                                              std::function<std::optional<QRect>()> keyWindowFrame)
{
    pointerSource_ = std::move(pointer);
    keyWindowFrameSource_ = std::move(keyWindowFrame);
}

QRect ChatController::topBarBand(const QRect& keyWindowFrame)
{
    return QRect(keyWindowFrame.x(), keyWindowFrame.y() + 20, keyWindowFrame.width(), 50);
}

void ChatController::stopHideTimer()
{
    delete topBarHideTimer_;
    topBarHideTimer_ = nullptr;
}

void ChatController::pollTopBar()
{
    if (chatError_) {
        setIsTopBarVisible(true);
        return;
    }
    const std::optional<QRect> frame = keyWindowFrameSource_ ? keyWindowFrameSource_() : std::nullopt;
    if (!frame)
        return;
    if (topBarBand(*frame).contains(pointerSource_())) {
        setIsTopBarVisible(true);
        shouldHideTopBar_ = false;
        stopHideTimer();
    } else if (isTopBarVisible_ && !shouldHideTopBar_) {
        shouldHideTopBar_ = true;
        stopHideTimer();
        topBarHideTimer_ = new QTimer(this);
        topBarHideTimer_->setSingleShot(true);
        topBarHideTimer_->setInterval(topBarHideDelayMs);
        connect(topBarHideTimer_, &QTimer::timeout, this, [this] {
            if (shouldHideTopBar_)
                setIsTopBarVisible(false);
            topBarHideTimer_->deleteLater();
            topBarHideTimer_ = nullptr;
        });
        topBarHideTimer_->start();
    }
    applyForceTopBarVisibleRule();
}
