// A Wayland client for the screenshot-portal test: it covers each screen with a known pattern,
// then, asked on stdin, acts as the app does around a snip. A headless compositor has no pointer
// device to move, so drags are given to the overlay window as Qt's input events. Commands:
//   popover                 shows the popover stand-in (a TrayPopoverHost of one colour)
//   snip [busy <ms>]        closes the popover and shows the selection overlay, as a snip request
//                           does; the main thread then busy for <ms>
//   drag x1 y1 x2 y2        drags over the overlay (logical desktop points)
//   escape                  presses Escape on the overlay
//   ping                    answers "pong <screenshots asked for so far>" once what came before ran
// It says what happens on stdout, one line each:
//   pattern | popover shown | overlay <windows> | painted <screen> | hidden | png <path of the
//   captured PNG> | closed | failure <reason> | pong <n>
#include "app/OverlayController.h"
#include "app/OverlayWindow.h"
#include "app/SnipRecognizer.h"
#include "app/StatusBarControl.h"
#include "platform/TrayPopoverHost.h"
#include "platform/portal/PortalScreenCapture.h"

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QScreen>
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
    explicit PatternWindow(const QString& title) : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
    {
        setWindowTitle(title);
    }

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

// The popover as the app hosts it, all of one colour that no pattern cell has.
class PopoverStandIn : public StatusBarControl {
public:
    PopoverStandIn()
    {
        auto* content = new QWidget;
        QPalette palette = content->palette();
        palette.setColor(QPalette::Window, QColor(255, 0, 255));
        content->setPalette(palette);
        content->setAutoFillBackground(true);
        host_ = std::make_unique<TrayPopoverHost>(content, QIcon(), true);
        QObject::connect(host_.get(), &TrayPopoverHost::shownChanged, [](bool shown) {
            if (shown)
                say(QStringLiteral("popover shown"));
        });
    }
    bool hasStatusItem() const override { return true; }
    bool isPopoverShown() const override { return host_->isShown(); }
    void showPopover() override { host_->show(QSize(550, 450)); }
    void closePopover() override
    {
        host_->close();
        say(QStringLiteral("closed"));
    }
    void showHistory() override {}
    void showLoading() override {}
    void showResult(const QString&) override {}
    void showCaptureFailure(const QString& reason) override
    {
        showPopover();
        say(QStringLiteral("failure ") + reason);
    }
    void activateApplication() override { host_->activate(); }

private:
    std::unique_ptr<TrayPopoverHost> host_;
};

// The portal's capture, counting the screenshots asked for.
class CountedCapture : public ScreenCapture {
public:
    explicit CountedCapture(int* count) : portal_(QDBusConnection::sessionBus()), count_(count) {}
    void grabAllScreens(QObject* context, Done done) override
    {
        ++*count_;
        portal_.grabAllScreens(context, std::move(done));
    }

private:
    PortalScreenCapture portal_;
    int* count_;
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
    // One pattern on each screen: the first screen's in the compositor's layout (alone there,
    // it fills the screen, and a floating window can come above it), the others full screen.
    std::vector<std::unique_ptr<PatternWindow>> patterns;
    for (QScreen* screen : QGuiApplication::screens()) {
        const bool first = patterns.empty();
        patterns.push_back(std::make_unique<PatternWindow>(first ? QStringLiteral("pattern") : QStringLiteral("pattern %1").arg(patterns.size())));
        if (first) {
            patterns.back()->show();
        } else {
            patterns.back()->winId();
            patterns.back()->windowHandle()->setScreen(screen);
            patterns.back()->showFullScreen();
        }
    }

    PopoverStandIn statusBar;
    int screenshots = 0;
    OverlayController overlay(&statusBar, nullptr, std::make_unique<CountedCapture>(&screenshots));
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&overlay] {
        static bool shown = false;
        static QList<const OverlayWindow*> painted;
        if (overlay.isShown() != shown) {
            shown = overlay.isShown();
            painted.clear();
            say(shown ? QStringLiteral("overlay %1").arg(overlay.overlayWindows().size()) : QStringLiteral("hidden"));
        }
        for (qsizetype i = 0; shown && i < overlay.overlayWindows().size(); ++i) {
            const OverlayWindow* window = overlay.overlayWindows().at(i);
            if (window->hasPainted() && !painted.contains(window)) {
                painted.append(window);
                say(QStringLiteral("painted %1").arg(i));
            }
        }
    });
    watch.start(10);

    auto run = [&overlay, &statusBar, &screenshots](const QStringList& words) {
        if (words.value(0) == QLatin1String("popover")) {
            statusBar.showPopover();
        } else if (words.value(0) == QLatin1String("snip")) {
            // As a snip request of the app: the popover goes first.
            if (!overlay.isShown())
                statusBar.closePopover();
            overlay.show();
            // "snip busy <ms>": the main thread then stays busy that long, as with the app's own
            // work after a request on a loaded machine.
            if (words.value(1) == QLatin1String("busy")) {
                QElapsedTimer busy;
                busy.start();
                while (busy.elapsed() < words.value(2).toInt()) {
                }
            }
        } else if (words.value(0) == QLatin1String("ping")) {
            say(QStringLiteral("pong %1").arg(screenshots));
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
    };
    QSocketNotifier input(0, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&input, &pending, &run] {
        char buffer[256];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            run(QString::fromUtf8(pending.left(end)).simplified().split(QLatin1Char(' ')));
            pending.remove(0, end + 1);
        }
    });
    return app.exec();
}
