// Memory of the app sitting idle in the tray: started with a private home on an X server of its
// own with a tray host, and measured a few seconds after its tray icon is shown, with no page
// shown. Beside it, measured the same way in the same run, the smallest Qt tray program
// (anchors/minimal_tray.cpp). Counters: resident and proportional memory of the process (MB),
// its child processes (the web engine's), whether the web engine's library and a GL driver are
// mapped, and the start-up time until the icon showed.
// ORBIQUELL_BENCH_APP names another build's executable to measure instead of this build's;
// ORBIQUELL_BENCH_BEFORE_APP adds one more executable (the build before a change), measured
// in the same run.
#include "PrivateHome.h"
#include "ProcessMemory.h"
#include "XServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <optional>

namespace {

// How long the program is left alone after its icon showed before it is measured.
constexpr int kSettleMs = 5000;

struct IdleFigures {
    double startMs = 0;
    double rssMb = 0;
    double pssMb = 0;
    int children = 0;
    bool engineMapped = false;
    bool glMapped = false;
};

// Whether a file whose path contains one of `names` is mapped into process `pid`.
bool mapsAnyOf(qint64 pid, const QList<QByteArray>& names)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = maps.readAll();
    for (const QByteArray& name : names)
        if (text.contains(name))
            return true;
    return false;
}

// Reads the program's error output until `line` appeared in it or `ms` passed; false if the
// program ended.
bool readUntil(QProcess& process, QByteArray& log, const QByteArray& line, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        if (!line.isEmpty() && log.contains(line))
            return true;
        if (process.state() != QProcess::Running)
            return false;
        process.waitForReadyRead(50);
        log += process.readAllStandardError();
    }
    return line.isEmpty() || log.contains(line);
}

// Starts `program` with a private home on its own X server with a tray host, waits until `upLine`
// shows in its error output, lets it settle, measures it and ends it.
std::optional<IdleFigures> measureIdle(const QString& program, const QByteArray& upLine, QString& error)
{
    XServer x;
    if (!x.isRunning() || !x.startTray()) {
        error = QStringLiteral("no X server with a tray host");
        return std::nullopt;
    }
    QTemporaryDir home;
    QProcessEnvironment env = privateHomeEnvironment(x.environment(), home);
    // The start-up update check goes to a closed port on this machine rather than outside.
    const QString nowhere = QStringLiteral("https://127.0.0.1:9");
    env.insert(QStringLiteral("ORBIQUELL_APPCAST_URL"), nowhere + QStringLiteral("/appcast.xml"));
    for (const char* name : {"ORBIQUELL_WEB_API_BASE", "ORBIQUELL_AUTH_BASE", "ORBIQUELL_TOKEN_BASE",
                             "ORBIQUELL_DOCUMENTS_BASE", "ORBIQUELL_MODEL_REPOSITORY_BASE", "ORBIQUELL_OLLAMA_BASE"})
        env.insert(QString::fromLatin1(name), nowhere);

    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, {});
    QByteArray log;
    if (!process.waitForStarted(10000) || !readUntil(process, log, upLine, 60000)) {
        error = QStringLiteral("%1 did not come up: %2").arg(program, QString::fromLocal8Bit(log.right(400)));
        process.kill();
        process.waitForFinished(5000);
        return std::nullopt;
    }
    IdleFigures figures;
    figures.startMs = double(clock.nsecsElapsed()) / 1e6;
    readUntil(process, log, QByteArray(), kSettleMs);

    const qint64 pid = process.processId();
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (rollup.open(QIODevice::ReadOnly)) {
        const QByteArray text = rollup.readAll();
        figures.rssMb = double(ProcessTree::fieldValue(text, "Rss")) / 1024;
        figures.pssMb = double(ProcessTree::fieldValue(text, "Pss")) / 1024;
    }
    figures.children = int(ProcessTree::members(pid).size()) - 1;
    figures.engineMapped = mapsAnyOf(pid, {"libQt6WebEngineCore"});
    figures.glMapped = mapsAnyOf(pid, {"_dri.so", "libLLVM", "libGLX_mesa"});

    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return figures;
}

void BM_Idle(benchmark::State& state, const QString& program, const QByteArray& upLine)
{
    IdleFigures sum;
    for (auto _ : state) {
        QString error;
        const std::optional<IdleFigures> figures = measureIdle(program, upLine, error);
        if (!figures) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        state.SetIterationTime(figures->startMs / 1000);
        sum.rssMb += figures->rssMb;
        sum.pssMb += figures->pssMb;
        sum.children += figures->children;
        sum.engineMapped = sum.engineMapped || figures->engineMapped;
        sum.glMapped = sum.glMapped || figures->glMapped;
    }
    using benchmark::Counter;
    state.counters["rss_MB"] = Counter(sum.rssMb, Counter::kAvgIterations);
    state.counters["pss_MB"] = Counter(sum.pssMb, Counter::kAvgIterations);
    state.counters["child_processes"] = Counter(sum.children, Counter::kAvgIterations);
    state.counters["web_engine_mapped"] = sum.engineMapped ? 1 : 0;
    state.counters["gl_driver_mapped"] = sum.glMapped ? 1 : 0;
}

void registerIdle(const char* name, const QString& program, const QByteArray& upLine)
{
    benchmark::RegisterBenchmark(name, [program, upLine](benchmark::State& state) { BM_Idle(state, program, upLine); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const QString chosen = qEnvironmentVariable("ORBIQUELL_BENCH_APP");
    const QByteArray appUp = "Orbiquell: tray icon shown";
    registerIdle("BM_AppIdle", chosen.isEmpty() ? QStringLiteral(ORBIQUELL_BINARY) : chosen, appUp);
    if (const QString before = qEnvironmentVariable("ORBIQUELL_BENCH_BEFORE_APP"); !before.isEmpty())
        registerIdle("BM_AppIdleBefore", before, appUp);
    registerIdle("BM_MinimalTrayIdle", QStringLiteral(ORBIQUELL_MINIMAL_TRAY), "minimal tray: tray icon shown");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
