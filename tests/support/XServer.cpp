#include "XServer.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <QFile>
#include <unistd.h>

// X11 headers last: their macros clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

XServer::XServer(const QStringList& args)
{
    const QStringList screen = args.isEmpty()
        ? QStringList{QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1920x1080x24")}
        : args;
    // Try display numbers until one is free; parallel tests race for them, and Xvfb refuses a
    // number whose lock file exists, so a refusal just moves on to the next.
    const int base = 100 + int(::getpid() % 400) * 2;
    for (int attempt = 0; attempt < 40 && display_.isEmpty(); ++attempt) {
        const int number = base + attempt * 7 % 800;
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))
            || QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
            continue;
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // -noreset: by default the server resets whenever its last client leaves, dropping any
        // client that connects meanwhile and forgetting the keymap a test set with setxkbmap.
        process->start(QStringLiteral("Xvfb"), QStringList{QStringLiteral(":%1").arg(number), QStringLiteral("-noreset"),
                                                           QStringLiteral("-nolisten"), QStringLiteral("tcp")} + screen);
        if (!process->waitForStarted(5000))
            return;
        QElapsedTimer timer;
        timer.start();
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
        while (timer.elapsed() < 15000 && process->state() == QProcess::Running && !QFile::exists(socket))
            process->waitForFinished(20);
        // The number is ours only if the lock file names our server: another test (or another
        // xvfb-run) may have started one on the same number a moment earlier.
        QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(number));
        const bool ours = lock.open(QIODevice::ReadOnly)
            && lock.readAll().trimmed().toLongLong() == process->processId();
        if (!ours) {
            process->kill();
            process->waitForFinished(2000);
            continue;
        }
        if (process->state() == QProcess::Running && QFile::exists(socket)) {
            xvfb_ = std::move(process);
            display_ = QStringLiteral(":%1").arg(number);
            // The socket exists once the server listens; a first client round trip confirms it.
            run(QStringLiteral("xdpyinfo"), {}, nullptr, 5000);
        }
    }
}

XServer::~XServer()
{
    for (auto* p : {tray_.get(), xvfb_.get()}) {
        if (p && p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(3000))
                p->kill();
            p->waitForFinished(1000);
        }
    }
}

bool XServer::isRunning() const
{
    return xvfb_ && xvfb_->state() == QProcess::Running && !display_.isEmpty();
}

QString XServer::display() const { return display_; }

QProcessEnvironment XServer::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return env;
}

bool XServer::startTray(const QStringList& arguments)
{
    tray_ = std::make_unique<QProcess>();
    tray_->setProcessEnvironment(environment());
    tray_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tray_->start(QStringLiteral("trayer"), QStringList{QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                             QStringLiteral("right"), QStringLiteral("--widthtype"),
                                             QStringLiteral("request"), QStringLiteral("--height"),
                                             QStringLiteral("24")} + arguments);
    if (!tray_->waitForStarted(5000))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        QByteArray out;
        run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("trayer")},
            &out);
        if (!out.trimmed().isEmpty())
            return true;
        QThread::msleep(100);
    }
    return false;
}

int XServer::run(const QString& program, const QStringList& args, QByteArray* output, int timeoutMs) const
{
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        return -1;
    }
    if (output)
        *output = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QImage XServer::screenArea(const QRect& rect) const
{
    Display* display = XOpenDisplay(display_.toLocal8Bit().constData());
    if (!display)
        return {};
    XImage* image = XGetImage(display, DefaultRootWindow(display), rect.x(), rect.y(), rect.width(), rect.height(),
                              AllPlanes, ZPixmap);
    QImage out;
    if (image) {
        out = QImage(rect.size(), QImage::Format_RGB32);
        for (int y = 0; y < rect.height(); ++y)
            for (int px = 0; px < rect.width(); ++px)
                out.setPixel(px, y, QRgb(XGetPixel(image, px, y)) | 0xff000000u);
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return out;
}

QRect XServer::windowGeometry(const QString& window) const
{
    QByteArray geometry;
    run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), window}, &geometry);
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Position: (\\d+),(\\d+).*Geometry: (\\d+)x(\\d+)"),
                                                         QRegularExpression::DotMatchesEverythingOption)
                                          .match(QString::fromLatin1(geometry));
    if (!m.hasMatch())
        return {};
    return QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
}
