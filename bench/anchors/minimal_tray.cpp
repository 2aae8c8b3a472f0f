// The smallest tray program Qt makes: an application object, a tray icon with a one-item menu,
// and the event loop. The idle memory bench measures it beside the app, the same way.
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setBrush(Qt::black);
    painter.drawEllipse(pixmap.rect().adjusted(3, 3, -3, -3));
    painter.end();
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &app, &QCoreApplication::quit);
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.setContextMenu(&menu);
    tray.show();
    std::fprintf(stderr, "minimal tray: tray icon shown\n");
    return app.exec();
}
