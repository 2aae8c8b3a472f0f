#include "app/shell/AppDelegate.h"
#include "platform/UnixSignals.h"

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

    AppDelegate::Services services;
    AppDelegate delegate(std::move(services));
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
