#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "app/CommandLineAction.h"

class QMessageBox;

#include <functional>
#include <memory>

class AccountService;
class AppViewModel;
class StatusBarManager;

// The actions the global hot keys run, and their check that a user is signed in.
struct HotKeyWiring {
    std::function<void()> orbiquellAction;
    std::function<void()> latexAction;
    std::function<void()> newChatAction;
    std::function<bool()> isLoggedInCheck;
};

// The services the start-up sequence calls, each in its step. An empty function is a
// service the program does not have (an empty update check: no update controller).
struct AppDelegateServices {
    std::function<void()> configureBackend;
    AccountService* account = nullptr;
    std::function<void()> startBackgroundUpdateCheck;
    std::function<void()> startUserUpdateCheck;
    std::function<void(const HotKeyWiring&)> wireHotKeys;
    // Sets the hot-key manager's `isEnabled` and registers the hot keys.
    std::function<void()> enableAndRegisterHotKeys;
    // Installs the receiver of URLs opened with the app's scheme.
    std::function<void(std::function<void(const QString&)>)> installURLHandler;
    std::function<void()> reportAppVersion;
    std::function<std::unique_ptr<StatusBarManager>(std::function<void()> takeScreenshotAction, AppViewModel*)>
        makeStatusBarManager;
};

struct AppDelegateIntervals {
    int popoverDelayMs = 1000;
    int versionReportDelayMs = 2000;
    int documentCheckIntervalMs = 300000;
    int urlForwardDelayMs = 100;
};

// Runs the start-up sequence and then reacts: URL events, update and account notifications,
// the repeating user-document check. Owns the view model and the status bar for the life of
// the process.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    using Services = AppDelegateServices;
    using Intervals = AppDelegateIntervals;

    explicit AppDelegate(Services services, Intervals intervals = Intervals(), QObject* parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    // A URL opened with the app's scheme (from the command line or a second instance). Posts
    // "HandleURLScheme" shortly after; the view model decides what the URL means.
    void handleGetURLEvent(const QString& urlText);
    void startDocumentCheckTimer();
    // An action asked for on the command line. The hot-key actions run as a hot key would, for a
    // signed-in user; signed out, the popover shows the login view instead. An action that comes
    // before the popover's first showing takes its place.
    void performCommandLineAction(CommandLineAction action);

    // Update checker results: a critical update posts "CriticalUpdate" only; otherwise the
    // result notification carries "Update available" or "Up to date".
    static void didFindValidUpdate(bool critical);
    static void didNotFindUpdate();
    // A user-initiated check that could not be made: the result notification carries
    // "Update check failed", so a waiting version button returns to idle.
    static void didFailUserUpdateCheck();

    AppViewModel* appViewModel() const { return appViewModel_.get(); }
    StatusBarManager* statusBarManager() const { return statusBarManager_.get(); }
    QTimer* documentCheckTimer() const { return documentCheckTimer_; }
    // The alert saying the settings cannot be saved, while it is open.
    QMessageBox* preferencesAlert() const;

private:
    void showPreferencesNotSaved(const QString& message);

    Services services_;
    Intervals intervals_;
    std::unique_ptr<AppViewModel> appViewModel_;
    std::unique_ptr<StatusBarManager> statusBarManager_;
    QTimer* documentCheckTimer_ = nullptr;
    QPointer<QMessageBox> preferencesAlert_;
    bool firstPopoverPending_ = true;
};
