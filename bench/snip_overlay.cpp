// From the hot key's event to every screen showing the dimmed overlay: grab of all screens,
// one window per screen, first paint done. Run on an X server (xvfb-run).
#include "app/AppViewModel.h"
#include "app/OverlayController.h"
#include "app/OverlayWindow.h"
#include "app/ShortcutManager.h"
#include "platform/GlobalHotKeys.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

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
        state.PauseTiming();
        overlay->finishSelection(false);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["screens"] = double(QGuiApplication::screens().size());
}

}  // namespace

BENCHMARK(BM_HotKeyToOverlayShown)->Unit(benchmark::kMillisecond)->Iterations(30);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
