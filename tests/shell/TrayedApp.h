#pragma once

// The program (the start-up harness) on a private X server with a tray host at the top right of
// a 1920x1080 screen, and what a test asks the server about it: the popover's window, the focus,
// other programs' windows.
#include "HarnessProcess.h"
#include "XServer.h"

#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <memory>
#include <vector>

namespace TrayTest {

inline const QPoint trayIconCentre(1908, 12);  // trayer at the top right of a 1920-wide screen

inline QString xdotoolLine(const XServer& x, const QStringList& args)
{
    QByteArray out;
    x.run(QStringLiteral("xdotool"), args, &out);
    return QString::fromLatin1(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0).trimmed();
}

inline QString visiblePopover(const XServer& x)
{
    return xdotoolLine(x, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral("^Orbiquell$")});
}

inline QString focusedWindow(const XServer& x) { return xdotoolLine(x, {QStringLiteral("getwindowfocus")}); }

inline void clickAt(const XServer& x, QPoint at)
{
    x.run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                      QStringLiteral("click"), QStringLiteral("1")});
}

inline void saveShot(const QImage& image, const QString& name)
{
    if (qEnvironmentVariableIsSet("ORBIQUELL_SAVE_SCREENSHOTS"))
        image.save(qEnvironmentVariable("ORBIQUELL_SAVE_SCREENSHOTS") + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Other programs' windows on the same server, ended with the test.
struct OtherClients {
    std::vector<std::unique_ptr<QProcess>> processes;
    QProcess* start(const XServer& x, const QString& program, const QStringList& args)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(x.environment());
        process->start(program, args);
        processes.push_back(std::move(process));
        return processes.back().get();
    }
    ~OtherClients()
    {
        for (auto& p : processes) {
            p->kill();
            p->waitForFinished(3000);
        }
    }
};

// Another program's window, mapped and found by its title.
inline QString otherWindow(const XServer& x, OtherClients& clients, const QString& title, const QString& geometry,
                    const QString& background = QStringLiteral("grey"))
{
    clients.start(x, QStringLiteral("xmessage"), {QStringLiteral("-title"), title, QStringLiteral("-geometry"), geometry,
                                                 QStringLiteral("-bg"), background, QStringLiteral("-fg"), background, title});
    QString window;
    QTest::qWaitFor([&] {
        window = xdotoolLine(x, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                 QStringLiteral("^") + title + QStringLiteral("$")});
        return !window.isEmpty();
    }, 10000);
    return window;
}

// The program on its own server with a tray host, its popover shown and holding the focus.
struct TrayedApp {
    XServer x;
    std::unique_ptr<Harness> app;
    QString popover;

    bool start(const QStringList& harnessArguments = {}, const QStringList& trayArguments = {})
    {
        if (!x.isRunning() || !x.startTray(trayArguments))
            return false;
        app = std::make_unique<Harness>(x, harnessArguments);
        if (!app->waitFor(QStringLiteral("StatusBarManager: popover shown")).hasMatch())
            return false;
        return QTest::qWaitFor([&] { return !(popover = visiblePopover(x)).isEmpty() && focusedWindow(x) == popover; }, 10000);
    }
    // The popover stays unmapped (or mapped) for all of `ms`.
    bool staysShown(bool shown, int ms)
    {
        QElapsedTimer watch;
        watch.start();
        while (watch.elapsed() < ms) {
            if (visiblePopover(x).isEmpty() == shown)
                return false;
            QTest::qWait(50);
        }
        return true;
    }
};

}  // namespace TrayTest
