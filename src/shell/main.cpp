#include "app/AppViewModel.h"
#include "app/CommandLineAction.h"
#include "shell/AppDelegate.h"
#include "shell/CaptureSetup.h"
#include "shell/FirebaseAccount.h"
#include "shell/StatusBarManager.h"
#include "kit/Palette.h"
#include "ocr/MathOCRModelManager.h"
#include "ocr/OCRAssetsDownloadManager.h"
#include "platform/AppInfo.h"
#include "platform/AppcastChecker.h"
#include "platform/DebugLog.h"
#include "platform/Endpoints.h"
#include "platform/Paths.h"
#include "platform/SingleInstance.h"
#include "platform/UnixSignals.h"
#include "platform/UrlSchemeRegistration.h"
#include "platform/portal/DesktopColorScheme.h"
#include "rendering/LocalWebPage.h"
#include "rendering/PageFiles.h"
#include "services/FirebaseManager.h"
#include "services/LocalUsageTracker.h"
#include "services/RestAuthClient.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

// The URL the program was opened with: its first argument that is not an option.
QString urlArgument(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (!arguments[i].startsWith(QLatin1Char('-')))
            return arguments[i];
    return {};
}

// An installation without its pages' files would show empty pages; it says so and ends instead.
bool pageFilesPresent()
{
    const QStringList missing = PageFiles::missing();
    if (missing.isEmpty())
        return true;
    const QString message = QStringLiteral("Orbiquell is not completely installed and cannot start. Missing:\n") +
                            missing.join(QLatin1Char('\n')) + QStringLiteral("\n\nInstall Orbiquell again.");
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Orbiquell"), message, QMessageBox::Ok);
    box.exec();
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Hold back termination signals until their handler is installed: connecting to the display
    // can take a while, and a SIGTERM then must still end the program cleanly.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&quitSignals, sig);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);

    // Before the first page starts the page process, which takes the web engine's settings from
    // this environment.
    LocalWebPage::prepareWebEngine();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Orbiquell"));
    app.setApplicationVersion(AppInfo::version());
    app.setDesktopFileName(QStringLiteral("orbiquell"));
    // A tray application: no main window, and closing the popover never ends the process.
    app.setQuitOnLastWindowClosed(false);
    UnixSignals::installQuitHandler();
    pthread_sigmask(SIG_UNBLOCK, &quitSignals, nullptr);
    // The model download counts as a usage metric; the OCR library sits below the tracker.
    OCRAssetsDownloadManager::setMetricSender(
        [](const QString& metric, int amount) { LocalUsageTracker::shared().sendMetric(metric, amount); });

    // A second start hands its action, else its URL (the sign-in link), to the running program
    // and ends.
    const std::optional<CommandLineAction> action = CommandLineActions::fromArguments(app.arguments());
    const QString url = urlArgument(app.arguments());
    SingleInstance instance;
    if (!instance.start(action ? CommandLineActions::option(*action) : url)) {
        debugLog(QStringLiteral("Orbiquell: handed over to the running instance"));
        return 0;
    }
    if (!pageFilesPresent())
        return 1;
    Paths::tightenDataPermissions();
    Paths::removeWriterLeftovers();
    MathOCRModelManager::shared().settleInterruptedInstall();
    // Light or dark as the desktop prefers, where it says so; otherwise the palette decides.
    DesktopColorScheme colorScheme(QDBusConnection::sessionBus());
    followDesktopColorScheme(colorScheme);
    UrlSchemeRegistration::registerHandler(QCoreApplication::applicationFilePath());

    HostedAuthClient::install(std::make_shared<RestAuthClient>());
    FirebaseAccount account(FirebaseManager::shared());

    AppcastChecker updates(QUrl(Endpoints::appcastURL()), AppInfo::version());
    setUpdateController(&updates);
    updates.onValidUpdateFound = [](bool critical) { AppDelegate::didFindValidUpdate(critical); };
    updates.onNoUpdateFound = [] { AppDelegate::didNotFindUpdate(); };
    updates.onUserCheckFailed = [] { AppDelegate::didFailUserUpdateCheck(); };

    AppDelegate::Services services;
    services.configureBackend = [] { HostedAuthClient::shared()->configure(); };
    services.account = &account;
    services.startBackgroundUpdateCheck = [&updates] { updates.checkForUpdatesInBackground(); };
    services.startUserUpdateCheck = [&updates] { updates.checkForUpdates(); };
    services.installURLHandler = [&instance, url](std::function<void(const QString&)> handler) {
        QObject::connect(&instance, &SingleInstance::messageReceived, &instance, handler);
        if (!url.isEmpty())
            handler(url);
    };
    services.reportAppVersion = [] { FirebaseManager::shared().updateAppVersion(); };
    CaptureSetup::addHotKeyServices(services);

    AppDelegate delegate(std::move(services));
    delegate.applicationDidFinishLaunching();
    CaptureSetup::installOverlay(*delegate.appViewModel());
    // Started again with an action, or with nothing at all: the popover comes up then (the way
    // back when there is no tray).
    QObject::connect(&instance, &SingleInstance::messageReceived, &delegate, [&delegate](const QString& message) {
        if (message.isEmpty())
            delegate.performCommandLineAction(CommandLineAction::show);
        else if (const auto handed = CommandLineActions::fromOption(message))
            delegate.performCommandLineAction(*handed);
    });
    // Started with an action and none ran: once the event loop runs, as a second start's would.
    if (action)
        QTimer::singleShot(0, &delegate, [&delegate, action] { delegate.performCommandLineAction(*action); });
    if (StatusBarManager* statusBar = delegate.statusBarManager(); statusBar && debugLogEnabled()) {
        debugLog(QStringLiteral("Orbiquell: %1 shown after %2 ms")
                     .arg(QSystemTrayIcon::isSystemTrayAvailable() ? QStringLiteral("tray icon") : QStringLiteral("window"))
                     .arg(sinceStart.elapsed()));
    }
    const int result = app.exec();
    setUpdateController(nullptr);
    return result;
}
