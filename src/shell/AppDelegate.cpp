/*
 * Brings the program up in a fixed order and then turns outside events into calls on the view
 * model and the status bar. The services come in as functions, and an empty one skips its step,
 * except that a missing status bar factory falls back to the standard StatusBarManager. The
 * delayed first popover, the hot-key actions and the command-line actions share
 * firstPopoverPending_: whichever acts first clears it, and the timer then leaves the popover
 * closed. Command-line actions do nothing until applicationDidFinishLaunching has made both the
 * view model and the status bar.
 */
#include "shell/AppDelegate.h"

#include "app/AppViewModel.h"
#include "shell/StatusBarManager.h"
#include "platform/DebugLog.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QUrl>

#include <utility>

AppDelegate::AppDelegate(Services services, Intervals intervals, QObject* parent)
    : QObject(parent), services_(std::move(services)), intervals_(intervals)
{
}

AppDelegate::~AppDelegate()
{
    // The observers capture this object and use the status bar, so they go before anything they
    // reach is released.
    NotificationCenter::shared().removeObservers(this);
    // The status bar refers to the view model: release it first.
    statusBarManager_.reset();
    appViewModel_.reset();
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (services_.configureBackend)
        services_.configureBackend();
    if (services_.startBackgroundUpdateCheck)
        services_.startBackgroundUpdateCheck();

    appViewModel_ = std::make_unique<AppViewModel>(services_.account);
    AppViewModel* viewModel = appViewModel_.get();
    // A snip started before the first popover's time keeps it closed: it would come up over the
    // selection overlay and take the drag meant for it.
    auto takeScreenshot = [this, viewModel] {
        firstPopoverPending_ = false;
        viewModel->startLatexSnip();
    };
    statusBarManager_ = services_.makeStatusBarManager ? services_.makeStatusBarManager(takeScreenshot, viewModel)
                                                       : std::make_unique<StatusBarManager>(takeScreenshot, viewModel);
    // The status bar is built with the view model and the view model needs the status bar, so this
    // link back can be set only once both exist.
    viewModel->setStatusBarManager(statusBarManager_.get());

    if (services_.wireHotKeys) {
        // The login check is handed to the hot-key service and may be asked after the view model
        // is gone; the weak pointer then makes the answer false.
        QPointer<AppViewModel> weakViewModel(viewModel);
        services_.wireHotKeys(HotKeyWiring{
            [this, viewModel] {
                firstPopoverPending_ = false;
                viewModel->startSnipToChat();
            },
            takeScreenshot,
            [this, viewModel] {
                firstPopoverPending_ = false;
                viewModel->showNewChat();
            },
            [weakViewModel] { return weakViewModel && weakViewModel->isLoggedIn(); },
        });
    }
    // Registering comes after the wiring, so a hot key pressed at once finds its action in place.
    if (Preferences::shared().boolValue(QString::fromLatin1(PrefKey::shortcutsEnabled), true) &&
        services_.enableAndRegisterHotKeys)
        services_.enableAndRegisterHotKeys();

    // The URL handler is kept outside this object, so it holds a weak pointer and ignores URLs
    // that come after the delegate is destroyed.
    QPointer<AppDelegate> self(this);
    if (services_.installURLHandler)
        services_.installURLHandler([self](const QString& url) {
            if (self)
                self->handleGetURLEvent(url);
        });

    NotificationCenter& center = NotificationCenter::shared();
    center.addObserverOnMain(QString::fromLatin1(NotificationName::userDocumentNotFound), this,
                             [this](const Notification&) {
                                 if (statusBarManager_)
                                     statusBarManager_->closePopover();
                             });
    startDocumentCheckTimer();
    center.addObserverOnMain(QString::fromLatin1(PreferencesNotification::notSaved), this, [this](const Notification& n) {
        showPreferencesNotSaved(n.userInfo.value(QStringLiteral("message")).toString());
    });
    center.addObserverOnMain(QString::fromLatin1(NotificationName::checkForUpdates), this, [this](const Notification&) {
        if (services_.startUserUpdateCheck)
            services_.startUserUpdateCheck();
    });
    center.addObserverOnMain(QString::fromLatin1(NotificationName::checkForUpdatesSilently), this,
                             [this](const Notification&) {
                                 if (services_.startBackgroundUpdateCheck)
                                     services_.startBackgroundUpdateCheck();
                             });

    QTimer::singleShot(intervals_.popoverDelayMs, this, [this] {
        // Reads the flag and clears it in one step. With the default delay of 1000 ms, a snip
        // started at 400 ms has already set it to false, so the popover is not opened here.
        if (!std::exchange(firstPopoverPending_, false)) {
            debugLog(QStringLiteral("AppDelegate: the first popover stays closed: the user acted first"));
            return;
        }
        // Without a status item the first popover is not shown and the application is not brought
        // forward.
        if (!statusBarManager_ || !statusBarManager_->hasStatusItem())
            return;
        statusBarManager_->showPopover();
        statusBarManager_->activateApplication();
    });
    // The function is copied and the timer belongs to the application object, so the report does
    // not depend on this delegate still being alive after the delay.
    auto report = services_.reportAppVersion;
    QTimer::singleShot(intervals_.versionReportDelayMs, QCoreApplication::instance(), [report] {
        if (report)
            report();
    });
}

QMessageBox* AppDelegate::preferencesAlert() const { return preferencesAlert_.data(); }

void AppDelegate::showPreferencesNotSaved(const QString& message)
{
    // One alert at a time: a further failure while it is open is dropped. Closing the alert
    // deletes it, which empties the QPointer, so a later failure can show a new one.
    if (preferencesAlert_)
        return;
    preferencesAlert_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Orbiquell"), message, QMessageBox::Ok);
    // Plain text shows the message literally, even if it contains something that looks like
    // markup.
    preferencesAlert_->setTextFormat(Qt::PlainText);
    preferencesAlert_->setAttribute(Qt::WA_DeleteOnClose);
    preferencesAlert_->show();
}

void AppDelegate::performCommandLineAction(CommandLineAction action)
{
    if (!appViewModel_ || !statusBarManager_)
        return;
    firstPopoverPending_ = false;
    debugLog(QStringLiteral("AppDelegate: command-line action ") + CommandLineActions::option(action));
    AppViewModel* viewModel = appViewModel_.get();
    // A signed-out user takes this branch whatever the action, so the switch below runs for a
    // signed-in user only.
    if (action == CommandLineAction::show || !viewModel->isLoggedIn()) {
        statusBarManager_->showPopover();
        statusBarManager_->activateApplication();
        return;
    }
    switch (action) {
    case CommandLineAction::snip:
        viewModel->startLatexSnip();
        break;
    case CommandLineAction::snipToChat:
        viewModel->startSnipToChat();
        break;
    case CommandLineAction::newChat:
        viewModel->showNewChat();
        break;
    // Already handled above, so nothing is left to do.
    case CommandLineAction::show:
        break;
    }
}

void AppDelegate::startDocumentCheckTimer()
{
    documentCheckTimer_ = new QTimer(this);
    // The default of 300000 ms is five minutes, and the first check comes after one full interval,
    // not at start-up.
    documentCheckTimer_->setInterval(intervals_.documentCheckIntervalMs);
    connect(documentCheckTimer_, &QTimer::timeout, this, [this] {
        // The timer keeps running while nobody is signed in; such a tick does nothing, and checks
        // resume by themselves after a sign-in.
        if (appViewModel_ && appViewModel_->isLoggedIn())
            appViewModel_->refreshUserData([] {});
    });
    documentCheckTimer_->start();
}

void AppDelegate::handleGetURLEvent(const QString& urlText)
{
    if (urlText.isEmpty())
        return;
    // Strict mode rejects a malformed URL instead of repairing it. Text such as "path/page" parses
    // as a valid relative URL but has no scheme, so the next test drops it.
    const QUrl url(urlText, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return;
    // Never the query: it carries the sign-in token.
    debugLog(QStringLiteral("AppDelegate: URL event %1://%2").arg(url.scheme(), url.host()));
    if (statusBarManager_)
        statusBarManager_->activateApplication();
    // The application is activated first and the URL follows after the delay. The lambda holds its
    // own copy of the URL, and nothing is posted if the delegate is destroyed in between.
    QTimer::singleShot(intervals_.urlForwardDelayMs, this, [url] {
        NotificationCenter::shared().post(QString::fromLatin1(NotificationName::handleURLScheme), QVariant::fromValue(url));
    });
}

void AppDelegate::didFindValidUpdate(bool critical)
{
    NotificationCenter& center = NotificationCenter::shared();
    if (critical) {
        center.post(QString::fromLatin1(NotificationName::criticalUpdate));
        return;
    }
    center.post(QString::fromLatin1(NotificationName::updateCheckResult), {},
                QVariantMap{{QStringLiteral("result"), QStringLiteral("Update available")}});
}

void AppDelegate::didNotFindUpdate()
{
    // The same notification serves all three ordinary outcomes of a check; they differ only in the
    // text under "result".
    NotificationCenter::shared().post(QString::fromLatin1(NotificationName::updateCheckResult), {},
                                      QVariantMap{{QStringLiteral("result"), QStringLiteral("Up to date")}});
}

void AppDelegate::didFailUserUpdateCheck()
{
    NotificationCenter::shared().post(QString::fromLatin1(NotificationName::updateCheckResult), {},
                                      QVariantMap{{QStringLiteral("result"), QStringLiteral("Update check failed")}});
}
