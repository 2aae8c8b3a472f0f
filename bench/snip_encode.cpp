// Crop plus PNG encoding of a full 4K selection, the work done on the main thread between the
// mouse button going up and the hand-off to recognition. The anchor is Qt's own PNG writer at its
// fastest compression level on the same crop: compare time and png_MB with it.
#include "platform/PngEncoder.h"
#include "platform/ScreenGrab.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

// Something like a real desktop: windows with flat backgrounds, a gradient, lines of text.
QImage desktopLikeImage(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(40, 60, 90));
    gradient.setColorAt(1, QColor(120, 80, 140));
    p.fillRect(image.rect(), gradient);
    for (int w = 0; w < 4; ++w) {
        const QRect window(200 + w * 880, 150 + w * 120, 1400, 1500);
        p.fillRect(window, w % 2 ? QColor(250, 250, 250) : QColor(30, 30, 34));
        p.setPen(w % 2 ? Qt::black : QColor(220, 220, 220));
        p.setFont(QFont(QStringLiteral("DejaVu Sans"), 14));
        for (int line = 0; line < 60; ++line)
            p.drawText(window.left() + 20, window.top() + 40 + line * 24,
                       QStringLiteral("\\int_0^1 f(x)\\,dx = F(1) - F(0)   line %1 of a window with text").arg(line));
    }
    return image;
}

// A worst case: noise, which no compressor can shrink.
QImage noiseImage(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    quint32 state = 12345;
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            line[x] = 0xff000000u | (state >> 8);
        }
    }
    return image;
}

// One frozen 3840x2160 screen showing `make`'s image.
static ScreenGrab frozen4KScreen(QImage (*make)(QSize))
{
    ScreenGrab grab;
    ScreenImage screen;
    screen.geometry = QRect(0, 0, 3840, 2160);
    screen.image = make(screen.geometry.size());
    grab.screens = {screen};
    return grab;
}

void cropAndEncode(benchmark::State& state, QImage (*make)(QSize))
{
    const ScreenGrab grab = frozen4KScreen(make);
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray png = encodePNG(grab.crop(QRectF(0, 0, 3840, 2160)));
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["png_MB"] = double(bytes) / 1e6;
}

// The same crop through QImageWriter. Qt maps quality 80-89 to zlib level 1, its fastest level
// that still compresses.
void cropAndWriteWithQt(benchmark::State& state, QImage (*make)(QSize))
{
    const ScreenGrab grab = frozen4KScreen(make);
    qint64 bytes = 0;
    for (auto _ : state) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        writer.setQuality(85);
        if (!writer.write(grab.crop(QRectF(0, 0, 3840, 2160))))
            state.SkipWithError("Qt's PNG writer failed");
        bytes = buffer.size();
        benchmark::DoNotOptimize(buffer.data().data());
    }
    state.counters["png_MB"] = double(bytes) / 1e6;
}

void BM_CropAndEncode4KDesktop(benchmark::State& state) { cropAndEncode(state, desktopLikeImage); }
void BM_CropAndEncode4KNoise(benchmark::State& state) { cropAndEncode(state, noiseImage); }
void BM_QtWriter4KDesktop(benchmark::State& state) { cropAndWriteWithQt(state, desktopLikeImage); }
void BM_QtWriter4KNoise(benchmark::State& state) { cropAndWriteWithQt(state, noiseImage); }

}  // namespace

BENCHMARK(BM_CropAndEncode4KDesktop)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CropAndEncode4KNoise)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_QtWriter4KDesktop)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_QtWriter4KNoise)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
