// Snip history with 10,000 records: reading the folder (each record a small PNG in Base64 plus
// its text), the unchanged-folder check, date sectioning, and laying the list out. Then how long
// the event loop is held up at worst while thumbnails render in the hidden web view.
#include "rendering/HistoryLatexThumbnailStore.h"
#include "rendering/HistorySectionList.h"
#include "rendering/SnipHistory.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr int kRecords = 10000;
constexpr int kImageBytes = 6000;  // a small capture; Base64 makes it about 8 KB per record

QString snipsFolder()
{
    static QTemporaryDir dir;
    static const bool filled = [] {
        std::mt19937 random(7);
        QByteArray png(kImageBytes, '\0');
        for (auto& byte : png)
            byte = char(random() & 0xFF);
        const QString image = QString::fromLatin1(png.toBase64());
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const char* texts[] = {"x^2 + y^2 = z^2", "The value is $x$ here.", "\\frac{a}{b}", "Hello world", "a_{ij}"};
        for (int i = 0; i < kRecords; ++i) {
            // Spread over two years, a few seconds apart within a day.
            const double timestamp = double(now - qint64(i) * 6311 - (i % 7)) + 0.25;
            QJsonObject record{{QStringLiteral("timestamp"), timestamp},
                               {QStringLiteral("image"), image},
                               {QStringLiteral("latex"), QString::fromLatin1(texts[i % 5]) + QString::number(i)}};
            QFile file(dir.path() + QStringLiteral("/screenshot_%1.json").arg(timestamp, 0, 'f', 6));
            file.open(QIODevice::WriteOnly);
            file.write(QJsonDocument(record).toJson());
        }
        return true;
    }();
    (void)filled;
    return dir.path();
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
        qint64 last = 0;
        qint64 worst = 0;
        QTimer tick;
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = total.elapsed();
            worst = std::max(worst, now - last);
            last = now;
        });
        tick.start();
        while (store.isRendering() && total.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.counters["thumbnails"] = count;
        state.counters["ms_per_thumbnail"] = double(total.elapsed()) / count;
        state.counters["worst_stall_ms"] = double(worst);
    }
}

}  // namespace

BENCHMARK(BM_LoadAllHistoryItems)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DirectorySignature)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BuildSections)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LoadAndSection)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ListSetSections)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_MainThreadStallWhileThumbnailsRender)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
