#include "app/shell/AppDelegate.h"
#include "ocr/OCRAssetsDownloadManager.h"
#include "platform/UnixSignals.h"
#include "services/LocalUsageTracker.h"

#include <QApplication>

#include <csignal>

int main(int argc, char** argv)
{
    // Hold back termination signals until their handler is installed: connecting to the display
    // can take a while, and a SIGTERM then must still end the program cleanly.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&quitSignals, sig);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Orbiquell"));
    // A tray application: no main window, and closing the popover never ends the process.
    app.setQuitOnLastWindowClosed(false);
    UnixSignals::installQuitHandler();
    pthread_sigmask(SIG_UNBLOCK, &quitSignals, nullptr);
    // The model download counts as a usage metric; the OCR library sits below the tracker.
    OCRAssetsDownloadManager::setMetricSender(
        [](const QString& metric, int amount) { LocalUsageTracker::shared().sendMetric(metric, amount); });

    AppDelegate::Services services;
    AppDelegate delegate(std::move(services));
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
