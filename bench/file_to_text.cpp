// A 10-page text PDF converted in text-only mode by the file-to-text converter (pages drawn by
// the PDF renderer at 144 dpi, encoded as PNG, read one after another by the in-process text
// recogniser) against the two commands that do the same by hand: `pdftoppm -r 144 -png` for the
// whole document, then the `tesseract` command on each page in turn. Both run in every
// iteration, one after the other, so machine load hits them alike; the counters give each time
// and their ratio. The command runs with one thread (OMP_THREAD_LIMIT=1), as the converter runs
// its recogniser: with its own OpenMP threads on a busy machine a page took minutes.
#include "filetotext/FileToTextConverter.h"
#include "ocr/LocalTextOCRService.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int pageCount = 10;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// A4 pages of prose at 11 pt, about 45 lines each.
bool writeDocument(const QString& path)
{
    const QStringList words = QStringLiteral(
        "the converter reads every page of a document with the text recogniser and joins the pages into one "
        "plain text which the user may copy or save while earlier results stay listed below for later use")
                                  .split(QLatin1Char(' '));
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(11);
    painter.setFont(font);
    int w = 0;
    for (int page = 0; page < pageCount; ++page) {
        if (page > 0)
            writer.newPage();
        for (int line = 0; line < 45; ++line) {
            QStringList text;
            for (int i = 0; i < 11; ++i)
                text << words[(w++) % words.size()];
            painter.drawText(56, 72 + line * 16, text.join(QLatin1Char(' ')));
        }
    }
    return painter.end();
}

struct Document {
    QTemporaryDir dir;
    QString path;
    Document() : path(dir.filePath(QStringLiteral("document.pdf")))
    {
        if (!writeDocument(path))
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    }
};

Document& document()
{
    static Document d;
    return d;
}

// pdftoppm for the whole document, then tesseract on each page, one after another.
bool runCommands(const QString& pdf, const QString& work, qsizetype* textBytes)
{
    QDir(work).removeRecursively();
    QDir().mkpath(work);
    QProcess render;
    render.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("144"), QStringLiteral("-png"), pdf,
                                               work + QStringLiteral("/page")});
    if (!render.waitForFinished(600000) || render.exitCode() != 0)
        return false;
    const QStringList pages = QDir(work).entryList({QStringLiteral("page-*.png")}, QDir::Files, QDir::Name);
    if (pages.size() != pageCount)
        return false;
    *textBytes = 0;
    for (const QString& page : pages) {
        QProcess read;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
        read.setProcessEnvironment(env);
        read.start(QStringLiteral("tesseract"), {work + QLatin1Char('/') + page, QStringLiteral("stdout")});
        if (!read.waitForFinished(600000) || read.exitCode() != 0)
            return false;
        *textBytes += read.readAllStandardOutput().size();
    }
    return true;
}

void ConverterAgainstCommands(benchmark::State& state)
{
    Document& doc = document();
    const FileToTextConverter::PageRecognizer textOnly = [](const QImage& page) {
        return LocalTextOCRService::shared().recognize(page);
    };
    // Warm up the recogniser's engine of this thread.
    qsizetype commandBytes = 0;
    LocalTextOCRService::shared().validate();

    double converterMs = 0, commandsMs = 0;
    qsizetype converterBytes = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const OCRResult<QString> text =
            FileToTextConverter::convertFile(doc.path, textOnly, [] { return false; }, [](const FileToTextConverter::ProgressUpdate&) {});
        converterMs += msSince(start);
        if (!text.ok()) {
            state.SkipWithError(qPrintable(text.error().description));
            return;
        }
        converterBytes = text->toUtf8().size();

        start = Clock::now();
        if (!runCommands(doc.path, doc.dir.filePath(QStringLiteral("pages")), &commandBytes)) {
            state.SkipWithError("pdftoppm or tesseract failed (scripts/setup installs them)");
            return;
        }
        commandsMs += msSince(start);
    }
    const double n = double(state.iterations());
    state.counters["converter_ms"] = converterMs / n;
    state.counters["commands_ms"] = commandsMs / n;
    state.counters["ratio"] = converterMs / commandsMs;
    state.counters["converter_text_bytes"] = double(converterBytes);
    state.counters["commands_text_bytes"] = double(commandBytes);
}
BENCHMARK(ConverterAgainstCommands)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
