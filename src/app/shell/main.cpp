#include "app/shell/AppDelegate.h"
#include "platform/UnixSignals.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Orbiquell"));
    // A tray application: no main window, and closing the popover never ends the process.
    app.setQuitOnLastWindowClosed(false);
    UnixSignals::installQuitHandler();

    AppDelegate::Services services;
    AppDelegate delegate(std::move(services));
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
