// What a model repository that answers with a compressed bomb costs the model download: a body
// of about 2 MB sent as gzip that decodes to 2 GiB of zeros, served for the first model file from
// a loopback repository. Reported per run: the peak resident memory of the process (VmHWM) next
// to its value before the download, the bytes the download wrote (write calls of the process,
// less what the loopback server sent), how long it took to fail, and whether anything of it was
// left on disk. The run is expected to fail; the figures say at what cost.
#include "ocr/MathOCRModelManager.h"

#include "FakeHttpServer.h"
#include "PrivateHome.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <zlib.h>

namespace {

constexpr qint64 kDecodedBytes = qint64(2) << 30;

QByteArray gzipOfZeros(qint64 bytes)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char buffer[1 << 16];
    for (qint64 left = bytes; left >= 0;) {
        const qint64 take = std::min<qint64>(left, zeros.size());
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        z.avail_in = uInt(take);
        left -= take;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
        if (flush == Z_FINISH)
            break;
    }
    deflateEnd(&z);
    return out;
}

// A line of /proc/self/<file> such as "VmHWM:  12345 kB" or "wchar: 678".
qint64 procValue(const char* file, const QByteArray& key)
{
    QFile f(QStringLiteral("/proc/self/") + QLatin1String(file));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}

qint64 bytesUnder(const QString& folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        total += QFileInfo(it.next()).size();
    return total;
}

void BM_GzipBombDownload(benchmark::State& state)
{
    const QByteArray bomb = gzipOfZeros(kDecodedBytes);
    FakeHttpServer server;
    FakeResponse response;
    response.headers = {{"Content-Encoding", "gzip"}};
    response.body = bomb;
    server.route("GET", "/pix2text-mfr-1.5/resolve/main/decoder_model.onnx", response);
    qputenv("ORBIQUELL_MODEL_REPOSITORY_BASE", (server.baseUrl() + "/").toUtf8());
    auto& models = MathOCRModelManager::shared();

    for (auto _ : state) {
        const qint64 rssBefore = procValue("status", "VmHWM");
        const qint64 writtenBefore = procValue("io", "wchar");
        const qint64 sentBefore = server.bodyBytesSent();
        qint64 leftPeak = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto result = models.downloadModels([&](const QString&, double) {});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        leftPeak = bytesUnder(QFileInfo(models.modelRoot()).absolutePath());
        const qint64 written = procValue("io", "wchar") - writtenBefore - (server.bodyBytesSent() - sentBefore);
        state.counters["failed"] = result.ok() ? 0 : 1;
        state.counters["rss_before_MB"] = double(rssBefore) / 1024;
        state.counters["rss_peak_MB"] = double(procValue("status", "VmHWM")) / 1024;
        state.counters["written_MB"] = double(written) / (1 << 20);
        state.counters["left_on_disk_MB"] = double(leftPeak) / (1 << 20);
        state.counters["gzip_body_MB"] = double(bomb.size()) / (1 << 20);
    }
}

}  // namespace

BENCHMARK(BM_GzipBombDownload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv)
{
    QTemporaryDir home;
    usePrivateHome(home);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
