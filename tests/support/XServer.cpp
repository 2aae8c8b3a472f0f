/*
 * Runs an Xvfb through PrivateDisplay and lets a test start programs on it, host a tray and read
 * back pixels and window positions. Child processes are pointed at the server through
 * environment(), so the test process's own DISPLAY stays as it is. Pixels are read over a
 * short-lived Xlib connection, while window searches and geometry go through xdotool.
 */
#include "XServer.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

// X11 headers last: their macros clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

XServer::XServer(const QStringList& args)
{
    std::vector<std::string> screens;
    for (const QString& arg : args)
        screens.push_back(arg.toStdString());
    xvfb_ = screens.empty() ? std::make_unique<PrivateDisplay>() : std::make_unique<PrivateDisplay>(screens);
    display_ = QString::fromStdString(xvfb_->display());
}

XServer::~XServer()
{
    // The tray goes first, while its X server still runs: xvfb_ is destroyed only after this body.
    // terminate() gets 3 seconds before kill(), and the last wait collects the killed process.
    if (tray_ && tray_->state() != QProcess::NotRunning) {
        tray_->terminate();
        if (!tray_->waitForFinished(3000))
            tray_->kill();
        tray_->waitForFinished(1000);
    }
}

bool XServer::isRunning() const
{
    return xvfb_->isRunning();
}

QString XServer::display() const { return display_; }

QProcessEnvironment XServer::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    // With these left in, a toolkit could pick Wayland or another Qt platform and never open a
    // window on this server.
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
    // A started process has no window yet, so xdotool is asked about every 100 ms until it prints
    // a window id. The 10 seconds are checked between searches, so a slow search can overrun them.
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
    // Also false when the program could not be started, so -1 covers that, a timeout and, below, a
    // crash; *output is left untouched in the first two cases.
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
    // The rect must lie wholly on the screen, otherwise the server answers with a BadMatch error.
    XImage* image = XGetImage(display, DefaultRootWindow(display), rect.x(), rect.y(), rect.width(), rect.height(),
                              AllPlanes, ZPixmap);
    QImage out;
    if (image) {
        out = QImage(rect.size(), QImage::Format_RGB32);
        // XGetPixel gives no alpha, so it is filled in: 0x00336699 becomes 0xff336699. This relies
        // on a visual with red, green and blue in QRgb's order.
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
    // xdotool prints position and geometry on separate lines, so the dot has to match newlines
    // too. "Position: 10,20 (screen: 0)" followed by "Geometry: 300x200" gives QRect(10, 20, 300,
    // 200).
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Position: (\\d+),(\\d+).*Geometry: (\\d+)x(\\d+)"),
                                                         QRegularExpression::DotMatchesEverythingOption)
                                          .match(QString::fromLatin1(geometry));
    if (!m.hasMatch())
        return {};
    return QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
}
