// The formula recogniser's own work around onnxruntime: image preprocessing, token decoding, and
// one whole recognition against the bare runtime runs it makes (with the generated fixture
// models, whose runs are nearly free, so the pipeline's share shows plainly). Preprocessing is
// compared with the usual PIL + numpy pipeline on the same PNG bytes (anchors/preprocess_formula.py),
// run once per image size right after our own runs: anchor_ms, ms and x_faster (anchor / ours,
// both wall time per run). page_faults counts the fresh memory pages a run of ours touches, which
// cost more than the work on them on a busy machine.
#include "ImageBytes.h"
#include "ocr/ByteLevelBPETokenizer.h"
#include "ocr/LocalMathOCRService.h"
#include "ocr/MathOCRModelManager.h"
#include "ocr/OnnxRuntime.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

namespace {

// A formula as a snip of a page with a transparent background gives it: black text and strokes,
// anti-aliased, on nothing.
QByteArray formulaPNG(QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, std::max(1.5, size.height() / 60.0)));
    QPainterPath curve;
    curve.moveTo(size.width() * 0.05, size.height() * 0.9);
    curve.cubicTo(size.width() * 0.3, size.height() * 0.1, size.width() * 0.6, size.height() * 0.95,
                  size.width() * 0.95, size.height() * 0.15);
    p.drawPath(curve);
    p.drawLine(QPointF(size.width() * 0.1, size.height() * 0.75), QPointF(size.width() * 0.9, size.height() * 0.75));
    p.setFont(QFont(QStringLiteral("DejaVu Serif"), std::max(10, size.height() / 3)));
    p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("∫₀¹ x² dx = 1/3"));
    p.setFont(QFont(QStringLiteral("DejaVu Serif"), std::max(8, size.height() / 12)));
    p.drawText(image.rect().adjusted(10, 10, -10, -10), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Σ aₙ xⁿ, n ≥ 0"));
    p.end();
    return pngBytes(image);
}

// Mean milliseconds per run of the Python anchor on these bytes; 0 when it cannot run.
double anchorMilliseconds(const QByteArray& png)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("formula.png")));
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size())
        return 0;
    file.close();
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(ORBIQUELL_BENCH_ANCHOR_DIR "/preprocess_formula.py"), file.fileName()});
    if (!python.waitForFinished(300000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return 0;
    const QList<QByteArray> words = python.readAllStandardOutput().simplified().split(' ');
    return words.size() == 2 && words[0] == "ms" ? words[1].toDouble() : 0;
}

long minorPageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void Preprocess(benchmark::State& state)
{
    const QSize size(int(state.range(0)), int(state.range(1)));
    const QByteArray png = formulaPNG(size);
    const long faultsBefore = minorPageFaults();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto values = LocalMathOCRService::makePixelValues(png);
        benchmark::DoNotOptimize(values);
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                      double(std::max<benchmark::IterationCount>(1, state.iterations()));
    const double faults = double(minorPageFaults() - faultsBefore) / double(std::max<benchmark::IterationCount>(1, state.iterations()));

    // The anchor runs once per size, right after the first of our timed runs.
    static std::map<std::pair<int, int>, double> anchors;
    auto anchor = anchors.find({size.width(), size.height()});
    if (anchor == anchors.end())
        anchor = anchors.emplace(std::pair(size.width(), size.height()), anchorMilliseconds(png)).first;
    if (anchor->second <= 0) {
        state.SkipWithError("the Python anchor did not run (python3-pil, python3-numpy)");
        return;
    }
    state.counters["ms"] = ms;
    state.counters["anchor_ms"] = anchor->second;
    state.counters["x_faster"] = anchor->second / ms;
    state.counters["page_faults"] = faults;
}
BENCHMARK(Preprocess)->Args({1000, 100})->Args({2000, 2000})->Unit(benchmark::kMillisecond);

void TokenizerDecode1024(benchmark::State& state)
{
    auto tokenizer = ByteLevelBPETokenizer::load(QStringLiteral(ORBIQUELL_FIXTURE_DIR "/mfr"));
    if (!tokenizer) {
        state.SkipWithError("no fixture tokenizer");
        return;
    }
    std::vector<std::int64_t> ids(1024);
    for (std::size_t i = 0; i < ids.size(); ++i)
        ids[i] = std::int64_t(4 + i % (tokenizer->vocabularySize() - 4));
    for (auto _ : state) {
        QString text = tokenizer->decode(ids);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(TokenizerDecode1024)->Unit(benchmark::kMicrosecond);

// Installs the fixture models with a decoder that writes `length` tokens and then ends.
bool installModels(int length)
{
    const QString dir = MathOCRModelManager::shared().recognizerDirectory();
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    for (const char* name : {"encoder_model.onnx", "tokenizer.json"})
        if (!QFile::copy(QStringLiteral(ORBIQUELL_FIXTURE_DIR "/mfr/") + QLatin1String(name), dir + QLatin1Char('/') + QLatin1String(name)))
            return false;
    QStringList tokens;
    for (int i = 0; i < length; ++i)
        tokens << QString::number(4 + 33 + i % 60);
    tokens << QStringLiteral("2");
    const int rc = QProcess::execute(QStringLiteral("/usr/bin/python3"),
                                     {QStringLiteral(ORBIQUELL_FIXTURE_SCRIPT), QStringLiteral("decoder"),
                                      QStringLiteral("--out"), dir + QStringLiteral("/decoder_model.onnx"),
                                      QStringLiteral("--tokens"), tokens.join(QLatin1Char(','))});
    LocalMathOCRService::shared().invalidateCachedPipeline();
    return rc == 0;
}

const QByteArray& snipPNG()
{
    static const QByteArray png = formulaPNG(QSize(420, 120));
    return png;
}

void Recognition(benchmark::State& state)
{
    if (!installModels(int(state.range(0)))) {
        state.SkipWithError("could not install the fixture models");
        return;
    }
    auto& service = LocalMathOCRService::shared();
    if (!service.recognize(snipPNG())) {  // loads the pipeline outside the timing
        state.SkipWithError("recognition failed");
        return;
    }
    for (auto _ : state) {
        auto text = service.recognize(snipPNG());
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(Recognition)->Arg(3)->Arg(64)->Unit(benchmark::kMillisecond);

// The same runtime runs without the pipeline around them: one encoder run on ready pixel values
// and one decoder run per token, picking the greatest logit.
void BareRuntimeRuns(benchmark::State& state)
{
    if (!installModels(int(state.range(0)))) {
        state.SkipWithError("could not install the fixture models");
        return;
    }
    const QString dir = MathOCRModelManager::shared().recognizerDirectory();
    auto env = OnnxRuntime::makeEnvironment();
    const Ort::SessionOptions options = OnnxRuntime::makeSessionOptions();
    auto encoder = OnnxRuntime::makeSession(*env, dir + QStringLiteral("/encoder_model.onnx"), options);
    auto decoder = OnnxRuntime::makeSession(*env, dir + QStringLiteral("/decoder_model.onnx"), options);
    std::vector<float> pixels = *LocalMathOCRService::makePixelValues(snipPNG());
    const auto& memory = OnnxRuntime::cpuMemory();
    const char* pixelName = "pixel_values";
    const char* hiddenName = "last_hidden_state";
    const char* inputNames[] = {"input_ids", "encoder_hidden_states"};
    const char* logitsName = "logits";
    const std::array<std::int64_t, 4> pixelShape{1, 3, 384, 384};
    for (auto _ : state) {
        Ort::Value pixelTensor =
            Ort::Value::CreateTensor<float>(memory, pixels.data(), pixels.size(), pixelShape.data(), 4);
        auto encoded = encoder->Run(Ort::RunOptions{nullptr}, &pixelName, &pixelTensor, 1, &hiddenName, 1);
        std::array<Ort::Value, 2> inputs{Ort::Value(nullptr), std::move(encoded[0])};
        std::vector<std::int64_t> ids{1};
        for (int run = 0; run < 1024; ++run) {
            const std::array<std::int64_t, 2> shape{1, std::int64_t(ids.size())};
            inputs[0] = Ort::Value::CreateTensor<std::int64_t>(memory, ids.data(), ids.size(), shape.data(), 2);
            auto out = decoder->Run(Ort::RunOptions{nullptr}, inputNames, inputs.data(), 2, &logitsName, 1);
            const float* last = out[0].GetTensorData<float>() + (ids.size() - 1) * 1868;
            const std::int64_t next = std::max_element(last, last + 1868) - last;
            if (next == 2)
                break;
            ids.push_back(next);
        }
        benchmark::DoNotOptimize(ids);
    }
}
BENCHMARK(BareRuntimeRuns)->Arg(3)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
