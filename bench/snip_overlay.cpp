// From the hot key's event to every screen showing the dimmed overlay: grab of all screens,
// one window per screen, first paint done and drawn by the X server.
// Run as it is, the program runs itself twice on private X servers (xvfb-run), at 1920x1080 and
// at 3840x2160, and passes its arguments on; with ORBIQUELL_OVERLAY_ON_DISPLAY=1 it measures on
// the display it is given.
#include "app/AppViewModel.h"
#include "app/OverlayController.h"
#include "app/OverlayWindow.h"
#include "app/ShortcutManager.h"
#include "platform/GlobalHotKeys.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// Resident memory of this process in MB (RSS, shared pages included).
double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

constexpr const char* onDisplay = "ORBIQUELL_OVERLAY_ON_DISPLAY";

// Returns once the X server has carried out every request of ours sent so far: a paint that
// left our process may still be on its way to the screen (a shared-memory image is read by the
// server after the request that names it).
void waitForServer()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return;
    xcb_connection_t* connection = x11->connection();
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

void BM_HotKeyToOverlayShown(benchmark::State& state)
{
    QTemporaryDir dir;
    ShortcutManager hotKeys(GlobalHotKeys::create(), dir.filePath(QStringLiteral("shortcuts.json")));
    AppViewModel model(nullptr);
    model.setOverlayFactory([](StatusBarControl* statusBar, AppViewModel* viewModel) -> std::unique_ptr<SnipOverlay> {
        return std::make_unique<OverlayController>(statusBar, viewModel);
    });
    hotKeys.latexAction = [&model] { model.startLatexSnip(); };
    hotKeys.isLoggedInCheck = [] { return true; };
    hotKeys.registerHotKeys();
    model.prepareOverlay();  // as the app does once started
    const quint32 latexId = hotKeys.hotKeyIDs().key(QStringLiteral("latex"));

    for (auto _ : state) {
        hotKeys.handleHotKey(latexId);
        auto* overlay = static_cast<OverlayController*>(model.overlayController());
        auto allPainted = [overlay] {
            for (OverlayWindow* window : overlay->overlayWindows())
                if (!window->hasPainted())
                    return false;
            return !overlay->overlayWindows().isEmpty();
        };
        while (!allPainted())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        waitForServer();
        state.PauseTiming();
        overlay->finishSelection(false);
        // The app is idle between snips: what is left of this one is done before the next key.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        state.ResumeTiming();
    }
    state.counters["screens"] = double(QGuiApplication::screens().size());
    // What stays after the snips, once idle: the frozen screens and the painted windows must be gone.
    state.counters["idle_rss_mb"] = residentMegabytes();
}

// Each screen size on its own X server, one after the other.
int runOnPrivateServers(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList passed = app.arguments().mid(1);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(onDisplay), QStringLiteral("1"));
    int status = 0;
    for (const char* size : {"1920x1080", "3840x2160"}) {
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QStringLiteral("xvfb-run"),
                    QStringList{QStringLiteral("-a"), QStringLiteral("-s"),
                                QStringLiteral("-screen 0 %1x24 -nolisten tcp").arg(QLatin1String(size)),
                                QCoreApplication::applicationFilePath()}
                        + passed);
        if (!child.waitForStarted() || !child.waitForFinished(-1) || child.exitCode() != 0) {
            std::fprintf(stderr, "bench_snip_overlay: the run at %s failed\n", size);
            status = 1;
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIntValue(onDisplay) != 1)
        return runOnPrivateServers(argc, argv);
    QApplication app(argc, argv);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize size = screen->geometry().size() * screen->devicePixelRatio();  // device pixels
    benchmark::RegisterBenchmark(
        QStringLiteral("BM_HotKeyToOverlayShown/%1x%2").arg(size.width()).arg(size.height()).toStdString().c_str(),
        BM_HotKeyToOverlayShown)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(30);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
