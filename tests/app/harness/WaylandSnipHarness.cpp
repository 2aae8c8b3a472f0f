// A Wayland client for the screenshot-portal test: it covers its screen with a known pattern,
// then, asked on stdin ("snip"), runs the app's selection overlay with the screens taken through
// the desktop's Screenshot portal; "drag x1 y1 x2 y2" (logical desktop points) drags over the
// overlay. A headless compositor has no pointer device to move, so the drag is given to the
// overlay window as Qt's input events. It says what happens on stdout, one line each:
// "escape" presses Escape on the overlay.
//   pattern | overlay <windows> | hidden | png <path of the captured PNG> | closed
#include "app/OverlayController.h"
#include "app/OverlayWindow.h"
#include "app/SnipRecognizer.h"
#include "app/StatusBarControl.h"
#include "platform/portal/PortalScreenCapture.h"

#include <QApplication>
#include <QDBusConnection>
#include <QFile>
#include <QPainter>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// The pattern: cells of 40 x 40 logical pixels, each of its own colour.
QColor cellColour(int column, int row) { return QColor((column * 37) % 256, (row * 53) % 256, ((column + row) * 29) % 256); }

class PatternWindow : public QWidget {
public:
    PatternWindow() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) { setWindowTitle(QStringLiteral("pattern")); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        for (int column = 0; column * 40 < width(); ++column)
            for (int row = 0; row * 40 < height(); ++row)
                painter.fillRect(column * 40, row * 40, 40, 40, cellColour(column, row));
        if (!said_) {
            said_ = true;
            say(QStringLiteral("pattern"));
        }
    }

private:
    bool said_ = false;
};

class NoStatusBar : public StatusBarControl {
public:
    bool hasStatusItem() const override { return false; }
    bool isPopoverShown() const override { return false; }
    void showPopover() override {}
    void closePopover() override { say(QStringLiteral("closed")); }
    void showHistory() override {}
    void showLoading() override {}
    void showResult(const QString&) override {}
    void activateApplication() override {}
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    const QString output = QString::fromLocal8Bit(qgetenv("HARNESS_OUTPUT"));

    SnipRecognizers::shared().cloud = [output](const QByteArray& png, RecognitionCompletion) {
        QFile file(output);
        if (file.open(QIODevice::WriteOnly) && file.write(png) == png.size())
            say(QStringLiteral("png ") + output);
    };
    PatternWindow pattern;
    pattern.showFullScreen();

    NoStatusBar statusBar;
    OverlayController overlay(&statusBar, nullptr, std::make_unique<PortalScreenCapture>(QDBusConnection::sessionBus()));
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&overlay] {
        static bool shown = false;
        if (overlay.isShown() != shown) {
            shown = overlay.isShown();
            say(shown ? QStringLiteral("overlay %1").arg(overlay.overlayWindows().size()) : QStringLiteral("hidden"));
        }
    });
    watch.start(50);

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&overlay, &input] {
        char buffer[256];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        const QStringList words = QString::fromUtf8(buffer, int(n)).simplified().split(QLatin1Char(' '));
        if (words.value(0) == QLatin1String("snip")) {
            overlay.show();
        } else if (words.value(0) == QLatin1String("drag") && words.size() == 5 && !overlay.overlayWindows().isEmpty()) {
            OverlayWindow* window = overlay.overlayWindows().first();
            const QPoint origin = window->screen()->geometry().topLeft();
            const QPoint from = QPoint(words[1].toInt(), words[2].toInt()) - origin;
            const QPoint to = QPoint(words[3].toInt(), words[4].toInt()) - origin;
            QTest::mouseMove(window, from);
            QTest::mousePress(window, Qt::LeftButton, {}, from);
            QTest::mouseMove(window, (from + to) / 2);
            QTest::mouseMove(window, to);
            QTest::mouseRelease(window, Qt::LeftButton, {}, to);
        } else if (words.value(0) == QLatin1String("escape") && !overlay.overlayWindows().isEmpty()) {
            QTest::keyClick(overlay.overlayWindows().first(), Qt::Key_Escape);
        }
    });
    return app.exec();
}
