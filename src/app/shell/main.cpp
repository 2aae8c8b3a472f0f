#include "platform/UnixSignals.h"

#include <QApplication>
#include <QIcon>
#include <QSystemTrayIcon>

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Orbiquell"));
    app.setQuitOnLastWindowClosed(false);
    UnixSignals::installQuitHandler();

    QSystemTrayIcon tray(QIcon::fromTheme(QStringLiteral("accessories-calculator")));
    tray.setToolTip(QStringLiteral("Orbiquell"));
    tray.show();
    return app.exec();
}
