#include "platform/PngEncoder.h"

#include <QtEndian>

#include <algorithm>
#include <new>
#include <thread>
#include <vector>

#include <zlib.h>

namespace {

void appendChunk(QByteArray& out, const char type[4], const char* data, qsizetype size)
{
    char length[4];
    qToBigEndian(quint32(size), length);
    out.append(length, 4);
    const qsizetype start = out.size();
    out.append(type, 4);
    out.append(data, size);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.constData() + start), uInt(size + 4));
    char crcBytes[4];
    qToBigEndian(quint32(crc), crcBytes);
    out.append(crcBytes, 4);
}

// Writes the filtered bytes of row `y` to `dst`: a filter byte, then each byte minus the same
// byte of the row above ("Up"; the row above the first one counts as zeros). Screens repeat
// themselves downwards (window backgrounds, columns, text lines), so this leaves long runs of
// zero and lets the matcher find the glyphs that repeat; per byte it is as cheap as "Sub".
void filterRow(const QImage& image, int y, int channels, unsigned char* dst)
{
    const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    const auto* above = y > 0 ? reinterpret_cast<const QRgb*>(image.constScanLine(y - 1)) : nullptr;
    *dst++ = 2;  // Up
    const int width = image.width();
    if (!above) {
        for (int x = 0; x < width; ++x) {
            const QRgb p = src[x];
            *dst++ = uchar(qRed(p));
            *dst++ = uchar(qGreen(p));
            *dst++ = uchar(qBlue(p));
            if (channels == 4)
                *dst++ = uchar(qAlpha(p));
        }
        return;
    }
    if (channels == 4) {
        for (int x = 0; x < width; ++x) {
            const QRgb p = src[x], q = above[x];
            dst[0] = uchar(qRed(p) - qRed(q));
            dst[1] = uchar(qGreen(p) - qGreen(q));
            dst[2] = uchar(qBlue(p) - qBlue(q));
            dst[3] = uchar(qAlpha(p) - qAlpha(q));
            dst += 4;
        }
    } else {
        for (int x = 0; x < width; ++x) {
            const QRgb p = src[x], q = above[x];
            dst[0] = uchar(qRed(p) - qRed(q));
            dst[1] = uchar(qGreen(p) - qGreen(q));
            dst[2] = uchar(qBlue(p) - qBlue(q));
            dst += 3;
        }
    }
}

struct Strip {
    std::vector<unsigned char> deflated;
    uLong adler = 1;
    uLong length = 0;
    bool ok = false;
};

// Rows [first, last) as a raw deflate piece. All but the last piece end on a byte boundary
// (sync flush), so the pieces join into one valid stream. Rows are filtered a few at a time
// into a small buffer that stays in cache.
void deflateStrip(const QImage& image, int first, int last, int channels, bool isLast, Strip& strip)
{
    const size_t rowBytes = size_t(image.width()) * channels + 1;
    constexpr int rowsPerStep = 8;
    std::vector<unsigned char> rows(rowBytes * rowsPerStep);
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return;
    strip.length = uLong(rowBytes * size_t(last - first));
    strip.deflated.resize(deflateBound(&z, strip.length) + 16);
    z.next_out = strip.deflated.data();
    z.avail_out = uInt(strip.deflated.size());
    int status = Z_OK;
    for (int y = first; y < last && status == Z_OK; y += rowsPerStep) {
        const int count = std::min(rowsPerStep, last - y);
        for (int i = 0; i < count; ++i)
            filterRow(image, y + i, channels, rows.data() + rowBytes * i);
        const uInt size = uInt(rowBytes * count);
        strip.adler = adler32(strip.adler, rows.data(), size);
        z.next_in = rows.data();
        z.avail_in = size;
        const bool end = y + count >= last;
        status = deflate(&z, end ? (isLast ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH);
        if (status == Z_OK && z.avail_in != 0)
            status = Z_BUF_ERROR;
    }
    strip.ok = isLast ? status == Z_STREAM_END : status == Z_OK;
    strip.deflated.resize(z.total_out);
    deflateEnd(&z);
}

// The same, run on a thread of its own: a strip whose buffers cannot be had fails the encoding
// instead of ending the process (an exception leaving a thread's function aborts).
void deflateStripOnThread(const QImage& image, int first, int last, int channels, bool isLast, Strip& strip) noexcept
{
    try {
        deflateStrip(image, first, last, channels, isLast, strip);
    } catch (const std::bad_alloc&) {
        strip.ok = false;
    }
}

QByteArray encode(const QImage& source);

}  // namespace

QByteArray encodePNG(const QImage& source)
{
    try {
        return encode(source);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

namespace {

QByteArray encode(const QImage& source)
{
    if (source.isNull())
        return {};
    const bool alpha = source.hasAlphaChannel();
    const QImage image = source.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const int channels = alpha ? 4 : 3;
    const int height = image.height();

    const int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, 8);
    const int strips = std::clamp(height / 64, 1, threads);
    std::vector<Strip> pieces(size_t(strips), Strip{});
    std::vector<std::thread> workers;
    for (int i = 0; i < strips; ++i) {
        const int first = int(qint64(height) * i / strips);
        const int last = int(qint64(height) * (i + 1) / strips);
        const bool isLast = i == strips - 1;
        Strip& piece = pieces[size_t(i)];
        if (isLast) {
            deflateStripOnThread(image, first, last, channels, true, piece);
            continue;
        }
        try {
            workers.emplace_back(deflateStripOnThread, std::cref(image), first, last, channels, false, std::ref(piece));
        } catch (const std::exception&) {  // no thread to be had: this one does the strip
            deflateStripOnThread(image, first, last, channels, false, piece);
        }
    }
    for (auto& worker : workers)
        worker.join();

    // One IDAT chunk, written straight into the file's buffer: the pieces are large, and every
    // extra copy of a 4K image costs as much as compressing it.
    qsizetype dataSize = 2 + 4;
    for (const Strip& strip : pieces) {
        if (!strip.ok)
            return {};
        dataSize += qsizetype(strip.deflated.size());
    }
    QByteArray png;
    png.reserve(8 + 25 + 12 + dataSize + 12);
    png.append("\x89PNG\r\n\x1a\n", 8);
    char header[13];
    qToBigEndian(quint32(image.width()), header);
    qToBigEndian(quint32(height), header + 4);
    header[8] = 8;              // bits per channel
    header[9] = alpha ? 6 : 2;  // RGBA or RGB
    header[10] = header[11] = header[12] = 0;  // deflate, adaptive filtering, no interlace
    appendChunk(png, "IHDR", header, 13);

    char word[4];
    qToBigEndian(quint32(dataSize), word);
    png.append(word, 4);
    const qsizetype typeStart = png.size();
    png.append("IDAT", 4).append('\x78').append('\x01');  // zlib header: deflate, 32K window, fastest
    uLong adler = 1;
    for (const Strip& strip : pieces) {
        png.append(reinterpret_cast<const char*>(strip.deflated.data()), qsizetype(strip.deflated.size()));
        adler = adler32_combine(adler, strip.adler, z_off_t(strip.length));
    }
    qToBigEndian(quint32(adler), word);
    png.append(word, 4);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.constData() + typeStart), uInt(png.size() - typeStart));
    qToBigEndian(quint32(crc), word);
    png.append(word, 4);
    appendChunk(png, "IEND", nullptr, 0);
    return png;
}

}  // namespace
