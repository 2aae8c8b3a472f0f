// Memory of the app and its web-engine processes around the pages: at idle after start-up, with
// the snip history (a few dozen snips, their thumbnails drawn) and a result shown, and after
// the popover closed, polled for up to a minute until the figure settles.
// The real executable is driven as a user would on a private X server with a tray: a private
// HOME and XDG folders holding the snip records, sign-in through the link of a loopback
// backend, clicks and keys through xdotool. ORBIQUELL_BENCH_APP names another build's
// executable to measure (default: this build's). Run on an X server (xvfb-run) with
// QTWEBENGINE_DISABLE_SANDBOX=1 and QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu as the tests do.
#include "ImageBytes.h"
#include "PrivateHome.h"
#include "ProcessMemory.h"
#include "../tests/services/AccountFakes.h"
#include "FakeHttpServer.h"
#include "StandInBrowser.h"
#include "XServer.h"
#include "app/SnipRecord.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace AccountFakes;

namespace {

constexpr int kSnips = 36;

QString appBinary()
{
    const QString chosen = qEnvironmentVariable("ORBIQUELL_BENCH_APP");
    return chosen.isEmpty() ? QStringLiteral(ORBIQUELL_BINARY) : chosen;
}

// Texts of the kind a snip holds: display math, inline math in prose, plain text.
QString snipText(int i)
{
    const QString texts[] = {
        QStringLiteral("\\int_0^{\\infty} e^{-x^2}\\,dx = \\frac{\\sqrt{\\pi}}{2} + %1"),
        QStringLiteral("The roots are $x = \\frac{-b \\pm \\sqrt{b^2 - 4ac}}{2a}$ for case %1."),
        QStringLiteral("\\sum_{n=1}^{%1} \\frac{1}{n^2} \\approx \\frac{\\pi^2}{6}"),
        QStringLiteral("\\begin{pmatrix} a & b \\\\ c & %1 \\end{pmatrix}"),
        QStringLiteral("Plain notes from page %1 of the lecture"),
        QStringLiteral("\\lim_{x \\to 0} \\frac{\\sin %1x}{x} = %1"),
    };
    return texts[i % 6].arg(i + 1);
}

QByteArray snipPng(int i)
{
    QImage image(240, 60, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("snip %1").arg(i));
    painter.end();
    return pngBytes(image);
}

// The app under test with its own home, display and loopback backend.
class AppUnderTest {
public:
    AppUnderTest()
    {
        env_ = privateHomeEnvironment(x_.environment(), home_);
        const QString snips = home_.filePath(QStringLiteral("data/Orbiquell/snips"));
        QDir().mkpath(snips);
        const double now = double(QDateTime::currentSecsSinceEpoch());
        for (int i = 0; i < kSnips; ++i)
            SnipRecord::write(snips, now - 3600.0 * 5 * i, snipPng(i), snipText(i));

        backend_.route("POST", "/v1/accounts:signInWithCustomToken", signInReply("u1", "ada@example.com"));
        backend_.route("GET", documentPath("users", "u1"),
                       documentReply(QJsonDocument::fromJson(
                           R"({"email": {"stringValue": "ada@example.com"}, "plan": {"stringValue": "pro"}})").object()));
        backend_.setFallback(FakeResponse::json("{}"));
        webAPI_.setFallback(FakeResponse::json("{}"));
        webAPI_.route("GET", "/appcast.xml", FakeResponse::text("<rss><channel></channel></rss>"));

        opened_ = home_.filePath(QStringLiteral("opened.txt"));

        env_.insert(QStringLiteral("ORBIQUELL_BACKEND_PROJECT_ID"), QStringLiteral("test-project"));
        env_.insert(QStringLiteral("ORBIQUELL_WEB_API_BASE"), webAPI_.baseUrl());
        env_.insert(QStringLiteral("ORBIQUELL_APPCAST_URL"), webAPI_.baseUrl() + QStringLiteral("/appcast.xml"));
        for (const char* name : {"ORBIQUELL_AUTH_BASE", "ORBIQUELL_TOKEN_BASE", "ORBIQUELL_DOCUMENTS_BASE",
                                 "ORBIQUELL_OLLAMA_BASE", "ORBIQUELL_MODEL_REPOSITORY_BASE"})
            env_.insert(QString::fromLatin1(name), backend_.baseUrl());
        installStandInBrowser(env_, home_.path(), opened_);
        env_.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    }

    ~AppUnderTest()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(10000))
                process_.kill();
            process_.waitForFinished(2000);
        }
    }

    bool start()
    {
        if (!x_.isRunning() || !x_.startTray())
            return false;
        process_.setProcessEnvironment(env_);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(appBinary(), {});
        return process_.waitForStarted(10000);
    }

    qint64 pid() const { return process_.processId(); }

    // Whether `text` appeared in the log (since the last `forget`) within the time.
    bool waitFor(const QByteArray& text, int timeoutMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        while (true) {
            log_ += process_.readAll();
            if (log_.contains(text))
                return true;
            if (timer.elapsed() > timeoutMs || process_.state() != QProcess::Running)
                return false;
            process_.waitForReadyRead(50);
        }
    }
    void forget()
    {
        log_ += process_.readAll();
        log_.clear();
    }
    QByteArray log() const { return log_; }

    // Waits until the app and its helpers have used less than 3 % of one core over two
    // seconds in a row (pages loaded, thumbnails drawn), at most `timeoutMs`.
    void waitUntilQuiet(int timeoutMs = 60000)
    {
        QElapsedTimer timer;
        timer.start();
        int quietSeconds = 0;
        qint64 before = ProcessTree::cpuTicks(pid());
        while (quietSeconds < 2 && timer.elapsed() < timeoutMs) {
            QThread::msleep(1000);
            const qint64 now = ProcessTree::cpuTicks(pid());
            quietSeconds = now - before <= 3 ? quietSeconds + 1 : 0;
            before = now;
            log_ += process_.readAll();
        }
    }

    QString popoverWindow()
    {
        QByteArray out;
        x_.run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                           QStringLiteral("^Orbiquell$")},
               &out);
        return QString::fromLatin1(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0);
    }
    void clickAt(const QString& window, int x, int y)
    {
        x_.run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
                                           QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
    }
    // Wheel notches over a point of the window: down (positive) or up (negative).
    void wheel(const QString& window, int x, int y, int notches)
    {
        x_.run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
                                           QString::number(y)});
        for (int i = 0; i < std::abs(notches); ++i)
            x_.run(QStringLiteral("xdotool"), {QStringLiteral("click"), notches > 0 ? QStringLiteral("5") : QStringLiteral("4")});
    }
    void pressEscape() { x_.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}); }

    // A second start without arguments: the running app shows its popover.
    void reopenPopover()
    {
        QProcess second;
        second.setProcessEnvironment(env_);
        second.start(appBinary(), {});
        second.waitForFinished(15000);
    }
    void openLink(const QString& url)
    {
        QProcess second;
        second.setProcessEnvironment(env_);
        second.start(appBinary(), {url});
        second.waitForFinished(15000);
    }
    bool browserOpened() const { return QFile::exists(opened_); }

private:
    XServer x_;
    QTemporaryDir home_;
    FakeHttpServer backend_;
    FakeHttpServer webAPI_;
    QString opened_;
    QProcessEnvironment env_;
    QProcess process_;
    QByteArray log_;
};

// With ORBIQUELL_BENCH_VERBOSE=1: each process of the tree on stderr, with its kind and figures.
void describe(const char* phase, qint64 root)
{
    if (qEnvironmentVariable("ORBIQUELL_BENCH_VERBOSE") != QLatin1String("1"))
        return;
    for (const qint64 pid : ProcessTree::members(root)) {
        const QList<QByteArray> args = ProcessTree::commandLine(pid);
        QByteArray kind = args.value(0).mid(args.value(0).lastIndexOf('/') + 1);
        for (const QByteArray& arg : args)
            if (arg.startsWith("--type=") || arg.startsWith("--utility-sub-type="))
                kind += " " + arg.mid(arg.indexOf('=') + 1);
        const ProcessTreeMemory one = ProcessTree::ownMemory(pid);
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        rollup.open(QIODevice::ReadOnly);
        const double anonymousMb = double(ProcessTree::fieldValue(rollup.readAll(), "Anonymous")) / 1024;
        std::fprintf(stderr, "%s: %lld %s rss %.1f MB (anonymous %.1f MB) pss %.1f MB\n", phase, pid, kind.constData(),
                     one.rssMb(), anonymousMb, one.pssMb());
    }
}

// With ORBIQUELL_BENCH_VERBOSE=1: the process's resident memory by kind (library code, other
// mapped files, the malloc heap, other anonymous memory such as thread stacks and allocators' own
// mappings, shared memory), with how much of each is dirty, and by mapped file ("[anon]" for
// anonymous memory), largest first.
void describeMappings(const char* phase, qint64 pid)
{
    if (qEnvironmentVariable("ORBIQUELL_BENCH_VERBOSE") != QLatin1String("1"))
        return;
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly))
        return;
    enum Kind { Code, FileData, Heap, Anonymous, Shared, Kinds };
    static const char* const kindNames[Kinds] = {"library code", "mapped files", "heap", "other anonymous", "shared memory"};
    qint64 residentKb[Kinds] = {};
    qint64 dirtyKb[Kinds] = {};
    QMap<QByteArray, qint64> byName;
    QByteArray name;
    Kind kind = Anonymous;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields[0].contains('-') && !fields[0].endsWith(':')) {
            name = fields.size() >= 6 ? fields[5] : QByteArray("[anon]");
            const QByteArray permissions = fields[1];
            if (permissions.endsWith('s') || name.startsWith("/memfd:") || name.startsWith("/dev/shm/"))
                kind = Shared;
            else if (name == "[heap]")
                kind = Heap;
            else if (!name.startsWith('/'))
                kind = Anonymous;
            else
                kind = permissions.contains('x') ? Code : FileData;
        } else if (fields.value(0) == "Rss:") {
            byName[name] += fields.value(1).toLongLong();
            residentKb[kind] += fields.value(1).toLongLong();
        } else if (fields.value(0) == "Private_Dirty:" || fields.value(0) == "Shared_Dirty:") {
            dirtyKb[kind] += fields.value(1).toLongLong();
        }
    }
    for (int k = 0; k < Kinds; ++k)
        std::fprintf(stderr, "%s:   %s %.1f MB (dirty %.1f MB)\n", phase, kindNames[k], double(residentKb[k]) / 1024,
                     double(dirtyKb[k]) / 1024);
    QList<QPair<qint64, QByteArray>> sorted;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        sorted.append({it.value(), it.key()});
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    for (qsizetype i = 0; i < std::min<qsizetype>(sorted.size(), 12); ++i)
        std::fprintf(stderr, "%s:   %.1f MB %s\n", phase, double(sorted[i].first) / 1024, sorted[i].second.constData());
}

void report(benchmark::State& state, const char* phase, const ProcessTreeMemory& memory)
{
    state.counters[std::string(phase) + "_rss_MB"] = memory.rssMb();
    state.counters[std::string(phase) + "_pss_MB"] = memory.pssMb();
    state.counters[std::string(phase) + "_processes"] = memory.processes;
}

void BM_MemoryAroundPages(benchmark::State& state)
{
    for (auto _ : state) {
        AppUnderTest app;
        if (!app.start()) {
            state.SkipWithError("the app or its X server did not start");
            return;
        }
        // Idle: the start-up popover (login, no page) closed again, and everything settled.
        if (!app.waitFor("StatusBarManager: popover shown")) {
            state.SkipWithError("no popover after start-up");
            return;
        }
        QThread::msleep(1000);
        app.pressEscape();
        if (!app.waitFor("StatusBarManager: popover closed", 10000)) {
            state.SkipWithError("the start-up popover did not close");
            return;
        }
        QThread::msleep(3000);
        app.waitUntilQuiet();
        const ProcessTreeMemory idle = ProcessTree::memory(app.pid());
        describe("idle", app.pid());
        describeMappings("idle", app.pid());

        // Sign in: the login view's button, then the link the sign-in page sends back.
        app.forget();
        app.reopenPopover();
        QString window;
        for (int i = 0; i < 100 && (window = app.popoverWindow()).isEmpty(); ++i)
            QThread::msleep(100);
        for (int y = 180; y <= 260 && !app.browserOpened(); y += 10) {
            app.clickAt(window, 275, y);
            QThread::msleep(700);
        }
        app.openLink(QStringLiteral("orbiquell://auth?token=custom-1"));
        if (!app.waitFor("RootView: showing history")) {
            state.SkipWithError(("no sign-in: " + app.log()).constData());
            return;
        }
        // The history with its thumbnails, scrolled through to the end so every row gets one.
        app.waitUntilQuiet();
        for (int screenful = 0; screenful < kSnips / 4; ++screenful) {
            app.wheel(window, 275, 300, 5);
            app.waitUntilQuiet();
        }
        app.wheel(window, 275, 300, -kSnips * 2);
        app.waitUntilQuiet();

        // A result: a row clicked (walking down from the list's top until one opens).
        app.forget();
        for (int y = 100; y <= 300 && !app.waitFor("RootView: showing main", 700); y += 15)
            app.clickAt(window, 275, y);
        if (!app.log().contains("RootView: showing main")) {
            state.SkipWithError("no result shown");
            return;
        }
        app.waitUntilQuiet();
        const ProcessTreeMemory shown = ProcessTree::memory(app.pid());
        describe("shown", app.pid());

        // Closed: polled each second for up to a minute; done once the figure has held within
        // 1 MB for ten seconds.
        app.forget();
        app.pressEscape();
        if (!app.waitFor("StatusBarManager: popover closed", 10000)) {
            state.SkipWithError("the popover did not close");
            return;
        }
        QElapsedTimer sinceClose;
        sinceClose.start();
        ProcessTreeMemory closed = ProcessTree::memory(app.pid());
        ProcessTreeMemory steadyFrom = closed;
        qint64 steadySinceMs = 0;
        while (sinceClose.elapsed() < 60000) {
            QThread::msleep(1000);
            closed = ProcessTree::memory(app.pid());
            if (closed.processes != steadyFrom.processes || std::abs(closed.rssKb - steadyFrom.rssKb) > 1024) {
                steadyFrom = closed;
                steadySinceMs = sinceClose.elapsed();
            } else if (sinceClose.elapsed() - steadySinceMs >= 10000) {
                break;
            }
        }
        describe("closed", app.pid());
        describeMappings("closed", app.pid());
        if (qEnvironmentVariable("ORBIQUELL_BENCH_VERBOSE") == QLatin1String("1"))
            std::fprintf(stderr, "%s\n", app.log().constData());
        report(state, "idle", idle);
        report(state, "shown", shown);
        report(state, "closed", closed);
        state.counters["closed_settled_s"] = double(steadySinceMs) / 1000;
        state.counters["closed_to_idle_rss"] = idle.rssKb > 0 ? double(closed.rssKb) / double(idle.rssKb) : 0;
        state.counters["closed_to_idle_pss"] = idle.pssKb > 0 ? double(closed.pssKb) / double(idle.pssKb) : 0;
    }
}

}  // namespace

BENCHMARK(BM_MemoryAroundPages)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("app", appBinary().toStdString());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
