// Peak memory and time of converting scans, each next to the commands that do the same by hand
// on the same file, measured in the same run:
// - Scan10Pages: a 10-page A4 document scanned at 600 dpi (each page one 4960 x 7016 image)
//   through the file-to-text converter (pages drawn at 144 dpi, read by the text recogniser),
//   against `pdftoppm -r 144` for the whole document and then `tesseract` on each page.
// - PageAtTheBound, PhotoAtTheBound: one picture of 10000 x 10000 pixels (the largest the
//   converter reads), a grey PNG scan and a colour JPEG photo, through the converter, against
//   `tesseract` on the same file; PdfPageAtTheBound: a PDF page drawn at 9999 x 9999 pixels,
//   against `pdftoppm -r 144` and `tesseract` on the page it draws.
// Every run is a process of its own (the converter is this executable started again with
// --convert), started by a small launcher, so each peak is that process's own maximum resident
// set (ru_maxrss); the commands' peak is the largest of theirs. The recognisers run with one thread (OMP_THREAD_LIMIT=1), as
// the converter runs its recogniser.
#include "filetotext/FileToTextConverter.h"
#include "ocr/LocalTextOCRService.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <algorithm>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int scanPages = 10;

struct ChildRun {
    bool ok = false;
    double ms = 0;
    double peakMb = 0;
};

// Starts `argv` with stdout and stderr to /dev/null and OMP_THREAD_LIMIT=1, waits for it, and
// gives its time and the peak resident memory the kernel kept for it.
ChildRun spawnAndWait(char* const* argv)
{
    std::vector<std::string> envStrings{"OMP_THREAD_LIMIT=1", "QT_QPA_PLATFORM=offscreen"};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "OMP_THREAD_LIMIT=", 17) != 0 && std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0)
            envStrings.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ChildRun run;
    if (spawned != 0)
        return run;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    run.peakMb = double(usage.ru_maxrss) / 1024;  // kilobytes on Linux
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

std::string self;

// Runs `args` through a small launcher (this executable with --measure, before any Qt set-up):
// the kernel counts the memory a process had before it started another program as that
// program's too, so the figures must not come from this large process directly.
ChildRun runChild(const std::vector<std::string>& args, const QTemporaryDir& dir)
{
    const std::string out = dir.filePath(QStringLiteral("measure.txt")).toStdString();
    std::vector<std::string> launcher{self, "--measure", out};
    launcher.insert(launcher.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (const std::string& a : launcher)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    QFile::remove(QString::fromStdString(out));
    if (!spawnAndWait(argv.data()).ok)
        return {};
    QFile file(QString::fromStdString(out));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> fields = file.readAll().split(' ');
    if (fields.size() != 3)
        return {};
    return {fields[0] == "1", fields[1].toDouble(), fields[2].toDouble()};
}

// The launcher: runs the command and writes "<ok> <ms> <peak MB>" to `out`.
int measure(const char* out, char* const* command)
{
    const ChildRun run = spawnAndWait(command);
    FILE* file = std::fopen(out, "w");
    if (!file)
        return 1;
    std::fprintf(file, "%d %.1f %.1f", run.ok ? 1 : 0, run.ms, run.peakMb);
    std::fclose(file);
    return 0;
}

// Lines of print as a scanner sees them: 11-point text at 600 dpi, black on white.
void drawPrint(QImage& page, int lines, int seed)
{
    const QStringList words = QStringLiteral(
        "the converter reads every page of a document with the text recogniser and joins the pages into one "
        "plain text which the user may copy or save while earlier results stay listed below for later use")
                                  .split(QLatin1Char(' '));
    QPainter painter(&page);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(92);
    painter.setFont(font);
    painter.setPen(Qt::black);
    int w = seed;
    for (int line = 0; line < lines; ++line) {
        QStringList text;
        for (int i = 0; i < 8; ++i)
            text << words[(w++) % words.size()];
        painter.drawText(470, 600 + line * 150, text.join(QLatin1Char(' ')));
    }
}

struct Files {
    QTemporaryDir dir;
    QString scanPdf;
    QString bigPicture;
    QString bigPhoto;
    QString bigPdf;
    Files()
    {
        scanPdf = dir.filePath(QStringLiteral("scan-600dpi.pdf"));
        QPdfWriter writer(scanPdf);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(600);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        for (int page = 0; page < scanPages; ++page) {
            if (page > 0)
                writer.newPage();
            QImage scan(4960, 7016, QImage::Format_Grayscale8);
            scan.fill(255);
            drawPrint(scan, 40, page * 7);
            painter.drawImage(QRect(0, 0, 4960, 7016), scan);
        }
        painter.end();

        bigPicture = dir.filePath(QStringLiteral("page-100mp.png"));
        QImage big(10000, 10000, QImage::Format_Grayscale8);
        big.fill(255);
        drawPrint(big, 12, 3);
        big.save(bigPicture, "PNG");

        bigPhoto = dir.filePath(QStringLiteral("photo-100mp.jpg"));
        QImage photo = big.convertToFormat(QImage::Format_RGB32);
        big = QImage();
        QPainter(&photo).fillRect(0, 5000, 10000, 5000, QColor(250, 240, 215));
        photo.save(bigPhoto, "JPG", 90);

        // One PDF page of 4999.5 points a side: 9999 x 9999 pixels at 144 dpi.
        bigPdf = dir.filePath(QStringLiteral("page-100mp.pdf"));
        QPdfWriter poster(bigPdf);
        poster.setPageSize(QPageSize(QSizeF(4999.5, 4999.5), QPageSize::Point));
        poster.setResolution(72);
        poster.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter posterPainter(&poster);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(40);
        posterPainter.setFont(font);
        for (int line = 0; line < 12; ++line)
            posterPainter.drawText(200, 300 + line * 80, QStringLiteral("line %1 of a poster page read whole").arg(line + 1));
        posterPainter.end();
    }
};

Files& files()
{
    static Files f;
    return f;
}

void report(benchmark::State& state, const ChildRun& converter, double commandsMs, double commandsPeakMb)
{
    state.counters["converter_ms"] = converter.ms;
    state.counters["converter_peak_mb"] = converter.peakMb;
    state.counters["commands_ms"] = commandsMs;
    state.counters["commands_peak_mb"] = commandsPeakMb;
    state.counters["time_ratio"] = converter.ms / commandsMs;
    state.counters["peak_ratio"] = converter.peakMb / commandsPeakMb;
}

void Scan10Pages(benchmark::State& state)
{
    Files& f = files();
    const std::string pdf = f.scanPdf.toStdString();
    const std::string pages = f.dir.filePath(QStringLiteral("pages")).toStdString();
    for (auto _ : state) {
        const ChildRun converter = runChild({self, "--convert", pdf}, f.dir);
        QDir(QString::fromStdString(pages)).removeRecursively();
        QDir().mkpath(QString::fromStdString(pages));
        const ChildRun render = runChild({"pdftoppm", "-r", "144", "-png", pdf, pages + "/page"}, f.dir);
        double commandsMs = render.ms;
        double commandsPeakMb = render.peakMb;
        bool ok = converter.ok && render.ok;
        const QStringList images = QDir(QString::fromStdString(pages)).entryList({QStringLiteral("page-*.png")}, QDir::Files, QDir::Name);
        ok = ok && images.size() == scanPages;
        for (const QString& image : images) {
            const std::string path = pages + "/" + image.toStdString();
            const ChildRun read = runChild({"tesseract", path, path + "-text"}, f.dir);
            ok = ok && read.ok;
            commandsMs += read.ms;
            commandsPeakMb = std::max(commandsPeakMb, read.peakMb);
        }
        if (!ok) {
            state.SkipWithError("a run failed (pdftoppm and tesseract come with scripts/setup)");
            return;
        }
        report(state, converter, commandsMs, commandsPeakMb);
    }
}
BENCHMARK(Scan10Pages)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void atTheBound(benchmark::State& state, const QString& file)
{
    Files& f = files();
    const std::string picture = file.toStdString();
    for (auto _ : state) {
        const ChildRun converter = runChild({self, "--convert", picture}, f.dir);
        const ChildRun read = runChild({"tesseract", picture, picture + "-text"}, f.dir);
        if (!converter.ok || !read.ok) {
            state.SkipWithError("a run failed");
            return;
        }
        report(state, converter, read.ms, read.peakMb);
    }
}

void PageAtTheBound(benchmark::State& state) { atTheBound(state, files().bigPicture); }
BENCHMARK(PageAtTheBound)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void PhotoAtTheBound(benchmark::State& state) { atTheBound(state, files().bigPhoto); }
BENCHMARK(PhotoAtTheBound)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A PDF page at the bound against `pdftoppm -r 144` and `tesseract` on the page it draws.
void PdfPageAtTheBound(benchmark::State& state)
{
    Files& f = files();
    const std::string pdf = f.bigPdf.toStdString();
    const std::string page = f.dir.filePath(QStringLiteral("poster")).toStdString();
    for (auto _ : state) {
        const ChildRun converter = runChild({self, "--convert", pdf}, f.dir);
        const ChildRun render = runChild({"pdftoppm", "-r", "144", "-png", "-singlefile", pdf, page}, f.dir);
        const ChildRun read = runChild({"tesseract", page + ".png", page + "-text"}, f.dir);
        if (!converter.ok || !render.ok || !read.ok) {
            state.SkipWithError("a run failed");
            return;
        }
        report(state, converter, render.ms + read.ms, std::max(render.peakMb, read.peakMb));
    }
}
BENCHMARK(PdfPageAtTheBound)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The child: converts one file as the converter's worker does, with the text recogniser.
int convertOne(const QString& path)
{
    const OCRResult<QString> text = FileToTextConverter::convertFile(
        path, [](const QImage& page) { return LocalTextOCRService::shared().recognize(page); }, [] { return false; },
        [](const FileToTextConverter::ProgressUpdate&) {});
    if (!text.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(text.error().description));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--measure") == 0)
        return measure(argv[2], argv + 3);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    self = QCoreApplication::applicationFilePath().toStdString();
    if (argc == 3 && std::strcmp(argv[1], "--convert") == 0)
        return convertOne(QString::fromLocal8Bit(argv[2]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
