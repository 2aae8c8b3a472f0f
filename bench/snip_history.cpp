// Snip history with 10,000 records: reading the folder (each record a small PNG in Base64 plus
// its text), the unchanged-folder check, date sectioning, and laying the list out; the whole
// opening of the history screen as the app does it, in a fresh process each time; then how long
// the event loop is held up at worst while thumbnails render in the hidden web view.
#include "app/AppViewModel.h"
#include "shell/RootView.h"
#include "shell/Screens.h"
#include "rendering/HistoryLatexThumbnailStore.h"
#include "rendering/HistorySectionList.h"
#include "rendering/HistoryView.h"
#include "rendering/SnipHistory.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr int kRecords = 10000;
constexpr int kImageBytes = 6000;  // a small capture; Base64 makes it about 8 KB per record

// The data folder whose "Orbiquell/snips" holds the records, as the app finds it through
// XDG_DATA_HOME.
QString dataHome()
{
    static QTemporaryDir dir;
    return dir.path();
}

QByteArray recordImage()
{
    std::mt19937 random(7);
    QByteArray png(kImageBytes, '\0');
    for (auto& byte : png)
        byte = char(random() & 0xFF);
    return png.toBase64();
}

void writeRecord(const QString& folder, double timestamp, const QString& latex)
{
    static const QString image = QString::fromLatin1(recordImage());
    QJsonObject record{{QStringLiteral("timestamp"), timestamp}, {QStringLiteral("image"), image}, {QStringLiteral("latex"), latex}};
    QFile file(folder + QStringLiteral("/screenshot_%1.json").arg(timestamp, 0, 'f', 6));
    file.open(QIODevice::WriteOnly);
    file.write(QJsonDocument(record).toJson());
}

QString snipsFolder()
{
    static const QString folder = dataHome() + QStringLiteral("/Orbiquell/snips");
    static const bool filled = [] {
        QDir().mkpath(folder);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const char* texts[] = {"x^2 + y^2 = z^2", "The value is $x$ here.", "\\frac{a}{b}", "Hello world", "a_{ij}"};
        for (int i = 0; i < kRecords; ++i) {
            // Spread over two years, a few seconds apart within a day.
            const double timestamp = double(now - qint64(i) * 6311 - (i % 7)) + 0.25;
            writeRecord(folder, timestamp, QString::fromLatin1(texts[i % 5]) + QString::number(i));
        }
        return true;
    }();
    (void)filled;
    return folder;
}

void BM_LoadAllHistoryItems(benchmark::State& state)
{
    const QString folder = snipsFolder();
    for (auto _ : state) {
        auto items = SnipHistory::loadAllHistoryItems(folder);
        benchmark::DoNotOptimize(items);
        if (items.size() != kRecords)
            state.SkipWithError("records missing");
    }
    state.counters["records"] = kRecords;
}

void BM_DirectorySignature(benchmark::State& state)
{
    const QString folder = snipsFolder();
    for (auto _ : state)
        benchmark::DoNotOptimize(SnipHistory::directorySignature(folder));
}

void BM_BuildSections(benchmark::State& state)
{
    const auto items = SnipHistory::loadAllHistoryItems(snipsFolder());
    const HistoryCalendar calendar = HistoryCalendar::current();
    for (auto _ : state)
        benchmark::DoNotOptimize(SnipHistory::buildSections(items, calendar));
}

void BM_LoadAndSection(benchmark::State& state)
{
    const QString folder = snipsFolder();
    const HistoryCalendar calendar = HistoryCalendar::current();
    for (auto _ : state) {
        const auto items = SnipHistory::loadAllHistoryItems(folder);
        benchmark::DoNotOptimize(SnipHistory::buildSections(items, calendar));
    }
}

// What the main thread does when a load is applied: hand the sections to the list.
void BM_ListSetSections(benchmark::State& state)
{
    const auto sections = SnipHistory::buildSections(SnipHistory::loadAllHistoryItems(snipsFolder()), HistoryCalendar::current());
    HistorySectionList list({}, {});
    list.resize(550, 400);
    for (auto _ : state)
        list.setSections(sections);
}

// How long the event loop is held up: a 5 ms timer ticks, and the longest gap between two ticks
// (or since the last tick, when asked) is what a user would feel as a stall.
class StallWatch {
public:
    explicit StallWatch(const QElapsedTimer& clock) : clock_(clock), last_(clock.elapsed())
    {
        tick_.setInterval(5);
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            worst_ = std::max(worst_, now - last_);
            last_ = now;
        });
        tick_.start();
    }
    qint64 worst() const { return worst_; }
    qint64 worstUntilNow() const { return std::max(worst_, clock_.elapsed() - last_); }

private:
    const QElapsedTimer& clock_;
    qint64 last_;
    qint64 worst_ = 0;
    QTimer tick_;
};

// The list stays responsive while thumbnails render: a 5 ms timer keeps ticking, and the longest
// gap between two ticks is what a user would feel as a stall.
void BM_MainThreadStallWhileThumbnailsRender(benchmark::State& state)
{
    auto& store = HistoryLatexThumbnailStore::shared();
    int round = 0;
    for (auto _ : state) {
        const int count = 20;
        for (int i = 0; i < count; ++i)
            store.requestThumbnail(QStringLiteral("bench-%1-%2").arg(round).arg(i),
                                   QStringLiteral("\\int_0^{%1} x^2\\,dx = \\frac{%1^3}{3}").arg(i + 1), ColorScheme::light);
        ++round;
        QElapsedTimer total;
        total.start();
        const StallWatch stalls(total);
        while (store.isRendering() && total.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.counters["thumbnails"] = count;
        state.counters["ms_per_thumbnail"] = double(total.elapsed()) / count;
        state.counters["worst_stall_ms"] = double(stalls.worst());
    }
}

// One opening of the history screen as the app does it: the popover's root view builds the
// screen, which shows, reads the folder in the background and hands the list to its section
// list. Returns the milliseconds from building the screen until the list holding `expected`
// items was handed over, and the longest the event loop was held up meanwhile (-1 on timeout).
// With `settle`, the screen stays until the visible rows' thumbnails are drawn, as a screen the
// user looks at does (not measured).
std::pair<double, double> openHistoryScreen(AppViewModel& model, qsizetype expected, bool settle = false)
{
    QElapsedTimer clock;
    clock.start();
    RootView root(&model, nullptr, [] {}, appScreens());
    auto* view = qobject_cast<HistoryView*>(root.currentScreen());
    if (!view)
        return {-1, -1};
    QEventLoop loop;
    bool handedOver = false;
    // Connected after the screen's own handler, so it runs once the list has the sections.
    QObject::connect(&view->loader(), &SnipHistoryLoader::listChanged, &loop, [&] {
        if (view->historyItems().size() == expected && view->sectionList()) {
            handedOver = true;
            loop.quit();
        }
    });
    root.resize(HistoryView::screenSize);
    root.show();
    const StallWatch stalls(clock);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    if (!handedOver)
        loop.exec();
    const double elapsed = double(clock.nsecsElapsed()) / 1e6;
    if (!handedOver)
        return {-1, -1};
    const qint64 worst = stalls.worstUntilNow();
    if (settle) {
        QElapsedTimer settling;
        settling.start();
        // The rows paint and ask for their thumbnails first.
        while (settling.elapsed() < 200 || (HistoryLatexThumbnailStore::shared().isRendering() && settling.elapsed() < 60000))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return {elapsed, double(worst)};
}

// The child's side of BM_OpenHistoryScreen*: "first" opens the screen once, as at the app's
// start, where the process-wide list is still empty; "afterNewSnip" opens it, saves a new snip
// record as the capture does, and opens it again (the second opening is measured).
int openHistoryScreenInThisProcess(const QString& mode)
{
    AppViewModel model(nullptr);
    model.setIsLoggedIn(true);
    model.setCurrentView(ViewType::history);
    const QString folder = model.snipsURL();
    const qsizetype records = QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files).size();
    const bool again = mode == QLatin1String("afterNewSnip");
    auto [ms, stall] = openHistoryScreen(model, records, again);
    if (again && ms >= 0) {
        const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        writeRecord(folder, now, QStringLiteral("a new snip"));
        std::tie(ms, stall) = openHistoryScreen(model, records + 1);
        QFile::remove(folder + QStringLiteral("/screenshot_%1.json").arg(now, 0, 'f', 6));
    }
    std::printf("open_ms=%.3f stall_ms=%.3f\n", ms, stall);
    return ms >= 0 ? 0 : 1;
}

// Opening the history screen, measured in a fresh process each time: only there is the
// process-wide list as empty as at the app's start. The time is the child's own, from building
// the screen to the list handed over; worst_stall_ms is how long the event loop was held up.
void BM_OpenHistoryScreen(benchmark::State& state, const char* mode)
{
    snipsFolder();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dataHome() + QStringLiteral("/config"));
    double worstStall = 0;
    for (auto _ : state) {
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--open-history-screen"), QString::fromLatin1(mode)});
        double ms = -1;
        double stall = -1;
        if (child.waitForFinished(120000) && child.exitCode() == 0)
            std::sscanf(child.readAllStandardOutput().constData(), "open_ms=%lf stall_ms=%lf", &ms, &stall);
        if (ms < 0) {
            state.SkipWithError("the history screen did not show the list");
            break;
        }
        state.SetIterationTime(ms / 1000.0);
        worstStall = std::max(worstStall, stall);
    }
    state.counters["worst_stall_ms"] = worstStall;
}

}  // namespace

BENCHMARK(BM_LoadAllHistoryItems)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DirectorySignature)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BuildSections)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LoadAndSection)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ListSetSections)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_OpenHistoryScreen, first, "first")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK_CAPTURE(BM_OpenHistoryScreen, afterNewSnip, "afterNewSnip")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_MainThreadStallWhileThumbnailsRender)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    QApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--open-history-screen")
        return openHistoryScreenInThisProcess(QString::fromLatin1(argv[2]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
