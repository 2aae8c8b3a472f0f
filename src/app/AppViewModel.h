#pragma once

#include "app/ChatHistoryItem.h"
#include "app/ChatMessage.h"
#include "app/SnipOverlay.h"
#include "app/ViewType.h"
#include "services/ErrorType.h"
#include "services/PendingSignIn.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class AccountService;
class StatusBarControl;

// A file attached to the next chat message.
struct SelectedFile {
    QString name;  // last path component
    QString path;  // full path
    qint64 size = 0;

    bool operator==(const SelectedFile&) const = default;
};

// The one observable application state. Every published value changes on the main thread and
// announces the change with its signal; views read it and call its actions, never own services.
class AppViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString latexContent READ latexContentText NOTIFY latexContentChanged)
    Q_PROPERTY(bool isLoading READ isLoading WRITE setIsLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isLoggedIn READ isLoggedIn WRITE setIsLoggedIn NOTIFY isLoggedInChanged)
    Q_PROPERTY(bool criticalUpdateRequired READ criticalUpdateRequired NOTIFY criticalUpdateRequiredChanged)
public:
    // `account` may be null (no account manager: always signed out). The snips and file-to-text
    // history folders are created here.
    explicit AppViewModel(AccountService* account, QObject* parent = nullptr);
    ~AppViewModel() override;

    // Published state.
    ViewType currentView() const { return currentView_; }
    void setCurrentView(ViewType view);

    const std::optional<QString>& latexContent() const { return latexContent_; }
    QString latexContentText() const { return latexContent_.value_or(QString()); }
    void setLatexContentValue(const std::optional<QString>& text);

    bool isLoading() const { return isLoading_; }
    void setIsLoading(bool loading);

    const QList<ChatMessage>& chatMessages() const { return chatMessages_; }
    void setChatMessages(const QList<ChatMessage>& messages);
    void appendChatMessage(const ChatMessage& message);
    // Changes one message in place (the chat grows the reply while it streams).
    void updateChatMessage(qsizetype index, const std::function<void(ChatMessage&)>& change);

    const std::optional<QString>& tempLatexForChat() const { return tempLatexForChat_; }
    void setTempLatexForChat(const std::optional<QString>& text);

    const std::optional<QUuid>& currentChatId() const { return currentChatId_; }
    void setCurrentChatId(const std::optional<QUuid>& id);

    const QList<SelectedFile>& selectedFiles() const { return selectedFiles_; }
    void setSelectedFiles(const QList<SelectedFile>& files);

    bool isLoggedIn() const { return isLoggedIn_; }
    void setIsLoggedIn(bool loggedIn);

    const std::optional<QVariantMap>& userProfile() const { return userProfile_; }
    void setUserProfile(const std::optional<QVariantMap>& profile);

    bool criticalUpdateRequired() const { return criticalUpdateRequired_; }

    const std::optional<ErrorType>& ocrError() const { return ocrError_; }
    void setOcrError(const std::optional<ErrorType>& error);

    // Why the last snip's screen capture failed, shown by the popover; none once a snip or a
    // result follows.
    const std::optional<QString>& captureFailure() const { return captureFailure_; }
    void setCaptureFailure(const std::optional<QString>& reason);

    // Plain (not published) state.
    bool isOrbiquellActive = false;
    QString snipsURL() const { return snipsURL_; }
    QString fileToTextHistoryURL() const { return fileToTextHistoryURL_; }
    AccountService* firebaseManager() const { return account_; }
    SnipOverlay* overlayController() const { return overlayController_.get(); }
    StatusBarControl* statusBarManager() const { return statusBarManager_; }
    void setStatusBarManager(StatusBarControl* manager) { statusBarManager_ = manager; }
    void setOverlayFactory(SnipOverlayFactory factory) { overlayFactory_ = std::move(factory); }
    // Opens a page in the user's browser (tests record instead).
    void setUrlOpener(std::function<void(const QUrl&)> opener) { urlOpener_ = std::move(opener); }
    // The sign-in the user started from the app; a sign-in link is taken only while it is pending.
    PendingSignIn& pendingSignIn() { return pendingSignIn_; }

    // Actions.
    void handleURL(const QUrl& url);
    void signIn();
    void loadChat(const ChatHistoryItem& item);
    void newChat();
    void saveChatHistory();
    void setLatexContent(const QString& text);
    void sendLatexToChat();
    void startLatexSnip();
    void startSnipToChat();
    // Makes the overlay and lets it get ready for the first snip.
    void prepareOverlay();
    void showNewChat();
    void fetchUserData();
    void refreshUserData(std::function<void()> completion);
    void refreshUsageStatus(std::function<void(std::optional<qint64> planLimit)> completion);

    // The sign-in page: the web API's address + "/api/app-auth?action=sign-in&redirect_url=orbiquell://auth".
    static QUrl signInPageURL();

signals:
    void currentViewChanged(ViewType view);
    void latexContentChanged();
    void isLoadingChanged(bool loading);
    void chatMessagesChanged();
    void chatMessageChanged(qsizetype index);
    void tempLatexForChatChanged();
    void currentChatIdChanged();
    void selectedFilesChanged();
    void isLoggedInChanged(bool loggedIn);
    void userProfileChanged();
    void criticalUpdateRequiredChanged(bool required);
    void ocrErrorChanged();
    void captureFailureChanged();

private:
    void startSnip(bool toChat);
    // The overlay, made by the factory the first time it is asked for; null without a factory.
    SnipOverlay* overlay();
    void activateApplication();

    ViewType currentView_ = ViewType::history;
    std::optional<QString> latexContent_;
    bool isLoading_ = false;
    QList<ChatMessage> chatMessages_;
    std::optional<QString> tempLatexForChat_;
    std::optional<QUuid> currentChatId_;
    QList<SelectedFile> selectedFiles_;
    bool isLoggedIn_ = false;
    std::optional<QVariantMap> userProfile_;
    bool criticalUpdateRequired_ = false;
    std::optional<ErrorType> ocrError_;
    std::optional<QString> captureFailure_;

    QString snipsURL_;
    QString fileToTextHistoryURL_;
    AccountService* account_ = nullptr;
    std::unique_ptr<SnipOverlay> overlayController_;
    SnipOverlayFactory overlayFactory_;
    StatusBarControl* statusBarManager_ = nullptr;
    std::function<void(const QUrl&)> urlOpener_;
    PendingSignIn pendingSignIn_;
};
