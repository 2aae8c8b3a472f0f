// Mixed OCR of a synthetic A4 page at 144 dpi (1191 x 1684): text lines, inline and display
// formulas. The text recogniser is the real engine; the detector and the formula recogniser run
// the generated fixture models through onnxruntime. Every iteration also runs the `tesseract`
// command on the same PNG, with and without its OpenMP threads, one after the other, so machine
// load hits all alike; the counters give the times, the ratios, and where the page's time goes:
// the whole-page text pass, the re-reads of the gaps (summed over the threads that ran them) and
// onnxruntime.
#include "ImageBytes.h"
#include "ocr/LocalFormulaDetectorService.h"
#include "ocr/LocalMathOCRService.h"
#include "ocr/LocalMixedOCRService.h"
#include "ocr/LocalTextOCRService.h"
#include "ocr/MathOCRModelManager.h"
#include "ocr/OnnxRuntime.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct PageFixture {
    QByteArray png;
    QString detectorBoxes;  // candidates in the detector's 768 x 768 input
};

QFont pageFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(22);
    return font;
}

PageFixture makePage()
{
    const QSize size(1191, 1684);
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(pageFont());
    painter.setPen(Qt::black);
    const QFontMetrics metrics(pageFont());
    const double scale = std::min(768.0 / size.width(), 768.0 / size.height());
    const double padX = (768 - std::round(size.width() * scale)) / 2;
    const double padY = (768 - std::round(size.height() * scale)) / 2;
    QStringList candidates;
    const auto addBox = [&](QRect box, bool display) {
        box.adjust(-2, -2, 2, 2);
        candidates << QStringLiteral("%1,%2,%3,%4,%5,%6")
                          .arg(box.center().x() * scale + padX)
                          .arg(box.center().y() * scale + padY)
                          .arg(box.width() * scale)
                          .arg(box.height() * scale)
                          .arg(display ? 0.1 : 0.9)
                          .arg(display ? 0.9 : 0.1);
    };

    const QStringList prose{
        QStringLiteral("The method converges quickly for smooth functions and"),
        QStringLiteral("the error shrinks with every step of the iteration when"),
        QStringLiteral("the starting point lies close enough to the solution and"),
        QStringLiteral("the derivative does not vanish anywhere on the interval"),
    };
    int y = 90;
    for (int line = 0; y < size.height() - 60; ++line, y += 40) {
        if (line % 10 == 9) {
            const QString formula = QStringLiteral("f(x) = x2 + 2x + 1");
            const QPoint origin((size.width() - metrics.horizontalAdvance(formula)) / 2, y + 10);
            painter.drawText(origin, formula);
            addBox(metrics.boundingRect(formula).translated(origin), true);
            y += 20;
            continue;
        }
        const QString text = prose[line % prose.size()];
        painter.drawText(QPoint(100, y), text);
        if (line % 3 == 0) {
            const QString formula = QStringLiteral("a2+b2");
            const QPoint origin(100 + metrics.horizontalAdvance(text) + 14, y);
            painter.drawText(origin, formula);
            addBox(metrics.boundingRect(formula).translated(origin), false);
            painter.drawText(QPoint(origin.x() + metrics.horizontalAdvance(formula) + 14, y), QStringLiteral("holds."));
        }
    }
    painter.end();

    // The resolution goes into the file, so the command reads the page at 144 dpi as the
    // in-process engine does.
    image.setDotsPerMeterX(qRound(144 / 0.0254));
    image.setDotsPerMeterY(qRound(144 / 0.0254));
    PageFixture page;
    page.png = pngBytes(image);
    page.detectorBoxes = candidates.join(QLatin1Char(';'));
    return page;
}

bool generate(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(ORBIQUELL_FIXTURE_SCRIPT)} + args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool installModels(const PageFixture& page)
{
    const QString root = Paths::mathOCRDir();
    const QString mfr = root + QStringLiteral("/pix2text-mfr-1.5");
    const QString mfd = root + QStringLiteral("/pix2text-mfd-1.5");
    if (!generate({QStringLiteral("defaults"), QStringLiteral("--out"), root + QStringLiteral("/generated")}))
        return false;
    QDir().mkpath(mfr);
    QDir().mkpath(mfd);
    for (const char* name : {"encoder_model.onnx", "decoder_model.onnx", "tokenizer.json"})
        QFile::copy(root + QStringLiteral("/generated/mfr/") + QLatin1String(name), mfr + QLatin1Char('/') + QLatin1String(name));
    return generate({QStringLiteral("detector"), QStringLiteral("--out"), mfd + QStringLiteral("/pix2text-mfd-1.5.onnx"),
                     QStringLiteral("--boxes"), page.detectorBoxes});
}

// The device's recognisers, with the time inside the engines summed up. The recognitions may
// run on several threads at once.
struct TimedRecognizers {
    std::mutex mutex;
    double wholePageMs = 0;
    double gapReadsMs = 0;
    double onnxRuntimeMs = 0;

    void add(double& sum, double ms)
    {
        std::lock_guard guard(mutex);
        sum += ms;
    }

    MixedOCRRecognizers make()
    {
        MixedOCRRecognizers r;
        r.recognizeTextBlocks = [this](const QImage& image, bool allowEmpty) {
            const auto start = Clock::now();
            auto result = LocalTextOCRService::shared().recognizeTextBlocks(image, allowEmpty);
            add(allowEmpty ? wholePageMs : gapReadsMs, msSince(start));
            return result;
        };
        // The detector's steps, with only the session run counted as onnxruntime.
        r.detectFormulas = [this](const QImage& image) -> OCRResult<std::vector<DetectedFormulaBox>> {
            auto& detector = LocalFormulaDetectorService::shared();
            auto pipeline = detector.preparedPipeline();
            if (!pipeline)
                return pipeline.error();
            auto input = LocalFormulaDetectorService::makeDetectorInput(image, 768, 768);
            if (!input)
                return input.error();
            const char* inputName = "images";
            const char* outputName = "output0";
            const std::array<int64_t, 4> shape{1, 3, 768, 768};
            auto tensor = Ort::Value::CreateTensor<float>(OnnxRuntime::cpuMemory(), input->tensor.data(),
                                                          input->tensor.size(), shape.data(), shape.size());
            const auto start = Clock::now();
            auto outputs = pipeline->session->Run(Ort::RunOptions{nullptr}, &inputName, &tensor, 1, &outputName, 1);
            add(onnxRuntimeMs, msSince(start));
            const auto& output = outputs.front();
            const float* data = output.GetTensorData<float>();
            return LocalFormulaDetectorService::decodeDetections(
                std::span<const float>(data, output.GetTensorSizeInBytes() / sizeof(float)), *input,
                LocalFormulaDetectorService::scoreThreshold, LocalFormulaDetectorService::iouThreshold);
        };
        // The recogniser's own preprocessing is measured apart and left out of onnxruntime.
        r.recognizeFormula = [this](const QImage& crop) {
            const auto pre = Clock::now();
            benchmark::DoNotOptimize(LocalMathOCRService::makePixelValues(crop));
            const double preprocessMs = msSince(pre);
            const auto start = Clock::now();
            auto latex = LocalMathOCRService::shared().recognize(crop);
            add(onnxRuntimeMs, msSince(start) - preprocessMs);
            return latex;
        };
        return r;
    }
};

// The `tesseract` command on the page, as a user would run it: the PNG file in, the text out.
// With `oneThread` (OMP_THREAD_LIMIT=1) it runs without its OpenMP threads, as the in-process
// engine runs each recognition; with them it is faster on an idle machine and much slower on a
// busy one.
bool runCommand(const QString& pngPath, bool oneThread, qsizetype* textBytes)
{
    QProcess read;
    if (oneThread) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
        read.setProcessEnvironment(env);
    }
    read.start(QStringLiteral("tesseract"), {pngPath, QStringLiteral("stdout")});
    if (!read.waitForFinished(600000) || read.exitStatus() != QProcess::NormalExit || read.exitCode() != 0)
        return false;
    *textBytes = read.readAllStandardOutput().size();
    return true;
}

void BM_MixedOCRA4Page(benchmark::State& state)
{
    static const PageFixture page = makePage();
    static const bool installed = installModels(page);
    if (!installed) {
        state.SkipWithError("fixture models could not be generated");
        return;
    }
    QTemporaryDir work;
    const QString pngPath = work.filePath(QStringLiteral("page.png"));
    QFile file(pngPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(page.png) != page.png.size()) {
        state.SkipWithError("the page could not be written");
        return;
    }
    file.close();

    TimedRecognizers timed;
    const MixedOCRRecognizers recognizers = timed.make();
    // The engines and models start once before the clock runs, as in an app that has read a
    // page before.
    if (!LocalMixedOCRService::recognize(page.png, recognizers)) {
        state.SkipWithError("the first page failed");
        return;
    }
    timed.wholePageMs = timed.gapReadsMs = timed.onnxRuntimeMs = 0;
    double totalMs = 0, commandMs = 0, oneThreadCommandMs = 0;
    int lines = 0;
    qsizetype commandBytes = 0;
    QString firstText;
    for (auto _ : state) {
        auto start = Clock::now();
        const auto text = LocalMixedOCRService::recognize(page.png, recognizers);
        totalMs += msSince(start);
        if (!text) {
            state.SkipWithError(text.error().description.toUtf8().constData());
            return;
        }
        if (firstText.isNull())
            firstText = *text;
        if (*text != firstText) {
            state.SkipWithError("the page's text changed between runs");
            return;
        }
        lines = int(text->count(QLatin1Char('\n'))) + 1;

        for (bool oneThread : {false, true}) {
            start = Clock::now();
            if (!runCommand(pngPath, oneThread, &commandBytes)) {
                state.SkipWithError("the tesseract command failed (scripts/setup installs it)");
                return;
            }
            (oneThread ? oneThreadCommandMs : commandMs) += msSince(start);
        }
    }
    const double n = double(state.iterations());
    state.counters["total_ms"] = totalMs / n;
    state.counters["tesseract_command_ms"] = commandMs / n;
    state.counters["ratio"] = totalMs / commandMs;
    state.counters["tesseract_one_thread_ms"] = oneThreadCommandMs / n;
    state.counters["ratio_one_thread"] = totalMs / oneThreadCommandMs;
    state.counters["whole_page_pass_ms"] = timed.wholePageMs / n;
    state.counters["gap_reads_ms"] = timed.gapReadsMs / n;
    state.counters["onnxruntime_ms"] = timed.onnxRuntimeMs / n;
    state.counters["output_lines"] = lines;
    state.counters["command_text_bytes"] = double(commandBytes);
}

}  // namespace

BENCHMARK(BM_MixedOCRA4Page)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The fixture models live in a private data root for this run only.
    QTemporaryDir dataHome;
    qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
