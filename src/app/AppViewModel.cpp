/*
 * Holds the state the UI observes (view, chat, recognised LaTeX, login, profile) and turns user
 * actions, notifications and account replies into changes of it. State changes go through setters
 * that store first and emit afterwards, so a slot reads the new value. Sign-in spans several
 * steps: signIn() opens a web page, the link that comes back reaches handleURL() as a
 * notification, and the account's reply then updates login and profile. Account callbacks hold a
 * QPointer, because a reply can arrive after the view model is gone. A critical update ends the
 * session and blocks both halves of sign-in.
 */
#include "app/AppViewModel.h"

#include "app/AccountService.h"
#include "app/StatusBarControl.h"
#include "platform/DebugLog.h"
#include "platform/Endpoints.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/WallClock.h"
#include "platform/Preferences.h"
#include "services/FirebaseManager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QPointer>
#include <QTimer>

namespace {

// The value of the first query item named `name`: none when there is no such item or it has
// no "=" (an empty value after "=" is a value). '+' stays '+', as in the URL's own grammar.
std::optional<QString> firstQueryValue(const QUrl& url, const QString& name)
{
    // Split while still percent-encoded, so an encoded '&' or '=' stays inside its value:
    // "token=a%26b&x=1" gives "a&b" for "token", not "a".
    const QString query = url.query(QUrl::FullyEncoded);
    if (query.isEmpty())
        return std::nullopt;
    for (const QString& item : query.split(QLatin1Char('&'))) {
        // Only the first '=' separates key from value, so "token=ab==" keeps its padding and gives
        // "ab==".
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        const QString key = QUrl::fromPercentEncoding((eq < 0 ? item : item.left(eq)).toUtf8());
        if (key != name)
            continue;
        // The first item with the name decides: "token&token=x" gives none, and the later item is
        // not tried.
        if (eq < 0)
            return std::nullopt;
        return QUrl::fromPercentEncoding(item.mid(eq + 1).toUtf8());
    }
    return std::nullopt;
}

// The plan limit of a usage status: an integer, or the integer part of any other number that
// fits 64 bits (text is no number here).
std::optional<qint64> planLimitOf(const QVariantMap& status)
{
    const QVariant value = status.value(QStringLiteral("planLimit"));
    // Switching on the stored type keeps QVariant from converting text such as "50" to a number. A
    // missing key gives an invalid QVariant, which ends in the default case, as a bool does.
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Double:
    case QMetaType::Float: return planLimitValue(value);
    default: return std::nullopt;
    }
}

}  // namespace

AppViewModel::AppViewModel(AccountService* account, QObject* parent)
    : QObject(parent),
      account_(account),
      urlOpener_([](const QUrl& url) { QDesktopServices::openUrl(url); })
{
    snipsURL_ = Paths::snipsDir();
    fileToTextHistoryURL_ = Paths::fileToTextHistoryDir();
    // A directory that cannot be created is only logged; construction goes on and the path stays
    // set.
    if (!Paths::ensureDir(snipsURL_))
        debugLog(QStringLiteral("Error creating snips directory: cannot create ") + snipsURL_);
    if (!Paths::ensureDir(fileToTextHistoryURL_))
        debugLog(QStringLiteral("Error creating file-to-text history directory: cannot create ") +
                 fileToTextHistoryURL_);

    // The observer below reports later changes only, so the present state has to be read here. It
    // is assigned directly, without a signal, as nothing can be connected to this object yet.
    isLoggedIn_ = account_ && account_->isLoggedIn();
    if (isLoggedIn_)
        fetchUserData();
    if (account_)
        account_->observeLoggedIn(this, [this](bool loggedIn) { setIsLoggedIn(loggedIn); });

    NotificationCenter& center = NotificationCenter::shared();
    center.addObserverOnMain(QString::fromLatin1(NotificationName::userProfileUpdated), this,
                             [this](const Notification& note) {
                                 const QVariant profile = note.userInfo.value(QStringLiteral("profile"));
                                 // A notification without a profile map is ignored and leaves the
                                 // current profile as it was.
                                 if (profile.metaType().id() == QMetaType::QVariantMap)
                                     setUserProfile(profile.toMap());
                             });
    center.addObserverOnMain(QString::fromLatin1(NotificationName::handleURLScheme), this,
                             [this](const Notification& note) {
                                 if (note.object.metaType().id() == QMetaType::QUrl)
                                     handleURL(note.object.toUrl());
                             });
    // Login and profile are cleared here directly, without waiting for the account's observer to
    // report the sign-out. The flag is raised once, so repeated notifications sign out again but
    // emit criticalUpdateRequiredChanged only the first time.
    center.addObserverOnMain(QString::fromLatin1(NotificationName::criticalUpdate), this, [this](const Notification&) {
        if (account_)
            account_->signOut();
        setIsLoggedIn(false);
        setUserProfile(std::nullopt);
        if (!criticalUpdateRequired_) {
            criticalUpdateRequired_ = true;
            emit criticalUpdateRequiredChanged(true);
        }
    });
}

AppViewModel::~AppViewModel()
{
    NotificationCenter::shared().removeObservers(this);
}

// --- Published state -------------------------------------------------------------------------

void AppViewModel::setCurrentView(ViewType view)
{
    if (currentView_ == view)
        return;
    currentView_ = view;
    emit currentViewChanged(view);
}

void AppViewModel::setLatexContentValue(const std::optional<QString>& text)
{
    // No text and empty text are different values here: going from nullopt to "" emits, while
    // setting "" twice does not.
    if (latexContent_ == text)
        return;
    latexContent_ = text;
    emit latexContentChanged();
}

void AppViewModel::setIsLoading(bool loading)
{
    if (isLoading_ == loading)
        return;
    isLoading_ = loading;
    emit isLoadingChanged(loading);
}

void AppViewModel::setChatMessages(const QList<ChatMessage>& messages)
{
    // Messages are not compared with the old list, so the signal goes out even when the same list
    // is set again.
    chatMessages_ = messages;
    emit chatMessagesChanged();
}

void AppViewModel::appendChatMessage(const ChatMessage& message)
{
    chatMessages_.append(message);
    emit chatMessagesChanged();
}

// Edits one message in place and emits the signal for that index before the general one. An index
// outside the list is ignored without calling `change`. The reference passed to `change` is good
// only during the call, and `change` must not add to or replace the list while using it.
void AppViewModel::updateChatMessage(qsizetype index, const std::function<void(ChatMessage&)>& change)
{
    if (index < 0 || index >= chatMessages_.size())
        return;
    change(chatMessages_[index]);
    emit chatMessageChanged(index);
    emit chatMessagesChanged();
}

void AppViewModel::setTempLatexForChat(const std::optional<QString>& text)
{
    if (tempLatexForChat_ == text)
        return;
    tempLatexForChat_ = text;
    emit tempLatexForChatChanged();
}

void AppViewModel::setCurrentChatId(const std::optional<QUuid>& id)
{
    if (currentChatId_ == id)
        return;
    currentChatId_ = id;
    emit currentChatIdChanged();
}

void AppViewModel::setSelectedFiles(const QList<SelectedFile>& files)
{
    selectedFiles_ = files;
    emit selectedFilesChanged();
}

void AppViewModel::setIsLoggedIn(bool loggedIn)
{
    if (isLoggedIn_ == loggedIn)
        return;
    isLoggedIn_ = loggedIn;
    emit isLoggedInChanged(loggedIn);
}

void AppViewModel::setUserProfile(const std::optional<QVariantMap>& profile)
{
    userProfile_ = profile;
    emit userProfileChanged();
}

void AppViewModel::setCaptureFailure(const std::optional<QString>& reason)
{
    if (captureFailure_ == reason)
        return;
    captureFailure_ = reason;
    emit captureFailureChanged();
}

void AppViewModel::setOcrError(const std::optional<ErrorType>& error)
{
    if (ocrError_ == error)
        return;
    ocrError_ = error;
    emit ocrErrorChanged();
}

// --- Actions ---------------------------------------------------------------------------------

QUrl AppViewModel::signInPageURL()
{
    // The redirect target has the scheme and host that handleURL() accepts; the two must be
    // changed together.
    return QUrl(Endpoints::webAPIBaseURL() + QStringLiteral("/api/app-auth?action=sign-in&redirect_url=orbiquell://auth"));
}

void AppViewModel::handleURL(const QUrl& url)
{
    if (criticalUpdateRequired_)
        return;
    if (url.scheme() != QLatin1String("orbiquell") || url.host() != QLatin1String("auth"))
        return;
    const std::optional<QString> token = firstQueryValue(url, QStringLiteral("token"));
    if (!token || !account_)
        return;
    // Tested last, so a link of another form or without a token returns before the pending sign-in
    // is touched.
    if (!pendingSignIn_.take(PendingSignIn::nowMs())) {
        debugLog(QStringLiteral("AppViewModel: ignored a sign-in link that no sign-in from the app asked for"));
        return;
    }
    QPointer<AppViewModel> self(this);
    account_->signIn(*token, [self](std::optional<AuthError> error) {
        // The account may call back on another thread; queuing moves the state changes to the view
        // model's own thread.
        QMetaObject::invokeMethod(
            self.data(),
            [self, error] {
                if (!self)
                    return;
                if (!error) {
                    self->setIsLoggedIn(true);
                    self->fetchUserData();
                    self->activateApplication();
                    if (self->statusBarManager_)
                        QTimer::singleShot(200, self.data(), [self] {
                            // Both pointers are tested again because either may have gone during
                            // the 200 ms wait.
                            if (self && self->statusBarManager_)
                                self->statusBarManager_->showHistory();
                        });
                } else if (error->code == 404) {
                    // Code 404 means the user has no document, which counts as signed out. Other
                    // errors leave login and profile unchanged.
                    self->setIsLoggedIn(false);
                    self->setUserProfile(std::nullopt);
                }
            },
            Qt::QueuedConnection);
    });
}

void AppViewModel::signIn()
{
    NotificationCenter::shared().post(QString::fromLatin1(NotificationName::checkForUpdatesSilently));
    // The half second gives the update check just posted time to report a critical update, in
    // which case the page is not opened.
    QTimer::singleShot(500, this, [this] {
        if (criticalUpdateRequired_)
            return;
        const QUrl page = signInPageURL();
        if (page.isValid() && urlOpener_) {
            // Started before the page opens, so the returning link finds a sign-in pending.
            pendingSignIn_.start(PendingSignIn::nowMs());
            urlOpener_(page);
        }
    });
}

void AppViewModel::loadChat(const ChatHistoryItem& item)
{
    // While chatMessagesChanged is delivered, currentChatId_ still names the previous chat; a slot
    // that saved then would write these messages under the old id.
    setChatMessages(item.messages);
    setCurrentChatId(item.id);
    setCurrentView(ViewType::chat);
}

void AppViewModel::newChat()
{
    setChatMessages({});
    // The id is made at once, but saveChatHistory() skips an empty chat, so an unused one leaves
    // no file.
    setCurrentChatId(QUuid::createUuid());
    setCurrentView(ViewType::chat);
}

void AppViewModel::saveChatHistory()
{
    if (chatMessages_.isEmpty() || !currentChatId_)
        return;
    const ChatHistoryItem item =
        ChatHistoryItem::fromConversation(*currentChatId_, chatMessages_, WallClock::now());
    QString error;
    if (!item.write(Paths::chatHistoryDir(), &error))
        debugLog(QStringLiteral("Error saving chat history: ") + error);
}

void AppViewModel::setLatexContent(const QString& text)
{
    setCaptureFailure(std::nullopt);
    setLatexContentValue(text);
    // Loading ends after the text is stored, so a slot on isLoadingChanged already reads the new
    // result.
    setIsLoading(false);
    setOcrError(std::nullopt);
}

void AppViewModel::sendLatexToChat()
{
    if (!latexContent_)
        return;
    setCurrentView(ViewType::chat);
    setTempLatexForChat(latexContent_);
}

SnipOverlay* AppViewModel::overlay()
{
    // Made on first use and then kept. If the factory gives nothing, the next call tries again, so
    // callers must handle null.
    if (!overlayController_ && overlayFactory_)
        overlayController_ = overlayFactory_(statusBarManager_, this);
    return overlayController_.get();
}

void AppViewModel::prepareOverlay()
{
    if (SnipOverlay* made = overlay())
        made->prepare();
}

void AppViewModel::startSnip(bool toChat)
{
    SnipOverlay* made = overlay();
    // A snip is already waiting for its selection: another request changes nothing of it (the
    // overlay holds the keyboard, so the hot keys never come then; a desktop's own key for
    // "orbiquell --snip" does).
    if (made && made->isShown()) {
        debugLog(QStringLiteral("AppViewModel: a snip is already on screen"));
        return;
    }
    setCaptureFailure(std::nullopt);
    if (statusBarManager_)
        statusBarManager_->closePopover();
    // Set before show(), so the snip's destination is already known when the overlay appears.
    isOrbiquellActive = toChat;
    if (made)
        made->show();
    else
        debugLog(QStringLiteral("AppViewModel: no capture overlay available"));
}

void AppViewModel::startLatexSnip()
{
    startSnip(false);
}

void AppViewModel::startSnipToChat()
{
    startSnip(true);
}

void AppViewModel::activateApplication()
{
    if (statusBarManager_)
        statusBarManager_->activateApplication();
}

void AppViewModel::showNewChat()
{
    newChat();
    if (statusBarManager_ && statusBarManager_->hasStatusItem()) {
        statusBarManager_->showPopover();
        activateApplication();
    }
    Preferences::shared().setValue(QString::fromLatin1(PrefKey::newChatStarted), true);
    activateApplication();
}

void AppViewModel::fetchUserData()
{
    if (!account_)
        return;
    QPointer<AppViewModel> self(this);
    // An error is dropped here and the old profile stays; refreshUserData() is the variant that
    // reacts to errors.
    account_->fetchUserData([self](std::optional<QVariantMap> data, std::optional<AuthError>) {
        if (self && data)
            self->setUserProfile(*data);
    });
}

// `completion` runs on each path, even after the view model is destroyed, and without an account
// it runs before this call returns.
void AppViewModel::refreshUserData(std::function<void()> completion)
{
    if (!account_) {
        if (completion)
            completion();
        return;
    }
    QPointer<AppViewModel> self(this);
    account_->fetchUserData([self, completion](std::optional<QVariantMap> data, std::optional<AuthError> error) {
        if (self) {
            if (data) {
                self->setUserProfile(*data);
            } else if (error) {
                debugLog(QStringLiteral("Error refreshing user data: ") + error->description);
                if (error->code == 404) {
                    self->setIsLoggedIn(false);
                    self->setUserProfile(std::nullopt);
                }
            }
        }
        if (completion)
            completion();
    });
}

void AppViewModel::refreshUsageStatus(std::function<void(std::optional<qint64>)> completion)
{
    auto finish = [completion](std::optional<qint64> limit) {
        if (completion)
            completion(limit);
    };
    HostedAuthClient* auth = HostedAuthClient::shared();
    if (!auth || !auth->currentUser() || !account_) {
        finish(std::nullopt);
        return;
    }
    QPointer<AppViewModel> self(this);
    account_->fetchUsageStatus([self, finish](std::optional<QVariantMap> status, std::optional<AuthError> error) {
        if (!status) {
            debugLog(QStringLiteral("Error refreshing usage status: ") +
                     (error ? error->description : QStringLiteral("no reply")));
            finish(std::nullopt);
            return;
        }
        const QVariantMap reply = *status;
        // Queued on the application object rather than on `self`, so `finish` still runs if the
        // view model has been destroyed.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, finish, reply] {
                QVariantMap profile = self ? self->userProfile_.value_or(QVariantMap()) : QVariantMap();
                // These three keys mirror the reply and the rest of the profile stays. A profile
                // {plan: a, usage: 3, name: x} with the reply {plan: b} becomes {plan: b, name:
                // x}.
                for (const char* key : {"plan", "usage", "credits"}) {
                    const QString name = QString::fromLatin1(key);
                    if (reply.contains(name))
                        profile.insert(name, reply.value(name));
                    else
                        profile.remove(name);
                }
                if (self)
                    self->setUserProfile(profile);
                // Called after the profile is set, so the completion can read the new values. None
                // can also mean a good reply without a numeric planLimit, not just a failure.
                finish(planLimitOf(reply));
            },
            Qt::QueuedConnection);
    });
}
