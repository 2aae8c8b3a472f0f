#pragma once

#include "PrivateDisplay.h"

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

// A further X server for one test: a tray host, other screens, or a desktop apart from the one
// the test process itself shows its windows on.
// Example: XServer x({"-screen", "0", "1920x1080x24"}); x.startTray(); QProcess p;
// p.setProcessEnvironment(x.environment()); ...
class XServer {
public:
    // `args` are the Xvfb arguments that lay out the screens; default one 1920x1080x24 screen.
    explicit XServer(const QStringList& args = {});
    ~XServer();

    bool isRunning() const;
    QString display() const;  // ":N"
    // The current process environment with DISPLAY pointing at this server.
    QProcessEnvironment environment() const;

    // Starts trayer (a system tray host) on this server with its further `arguments` (such as a
    // panel colour); waits until it has a window.
    bool startTray(const QStringList& arguments = {});

    // Runs a program on this server and waits for it (for xdotool, xclip, xwininfo...).
    // Returns its exit code; stdout goes to *output when given.
    int run(const QString& program, const QStringList& args, QByteArray* output = nullptr, int timeoutMs = 10000) const;

    // The screen's pixels inside `rect` (root coordinates); null when they cannot be read.
    QImage screenArea(const QRect& rect) const;
    // A window's place and size as the server has it (`window` as xdotool prints it); null
    // when it cannot be read.
    QRect windowGeometry(const QString& window) const;

private:
    std::unique_ptr<PrivateDisplay> xvfb_;
    std::unique_ptr<QProcess> tray_;
    QString display_;
};
