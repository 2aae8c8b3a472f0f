/*
 * Checks decodePlainPNG from two sides: files it takes must give the same premultiplied pixels as
 * QImageReader, and files outside its range must give a null image. HandPNG supplies most inputs:
 * its constructor makes repeatable pixels, filters and compresses them and fills a chunk list,
 * which changed() can edit before bytes() serialises it. Other inputs come from qtPNG and
 * encodePNG, fed with painted or computed images. Both tests walk a table of named cases, and
 * SCOPED_TRACE puts the case name into a failure.
 */
#include "ImageBytes.h"
#include "platform/PngDecoder.h"
#include "platform/PngEncoder.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QPainter>
#include <QtEndian>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace {

QByteArray bigEndian(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// A PNG put together by hand, chunk by chunk, so that every filter and every kind of damage can
// be chosen. Pixels are rows of width x channels bytes (R, G, B[, A]).
struct HandPNG {
    int width = 0;
    int height = 0;
    int channels = 4;
    std::vector<uchar> pixels;
    // Written by bytes() in list order. Editing this list is what alters the file; once the
    // constructor is done, changing the size or pixels no longer affects it.
    QList<std::pair<QByteArray, QByteArray>> chunks;  // type, body

    // Row y is filtered with filter (firstFilter + y) % 5; the zlib stream is cut into `pieces` IDATs.
    HandPNG(int w, int h, int c, int firstFilter, int pieces = 1) : width(w), height(h), channels(c)
    {
        // Seeded from the shape alone, so a case gives the same bytes on each run, whichever
        // filter it starts with.
        std::uint32_t state = std::uint32_t(w * 7919 + h * 31 + c);
        pixels.resize(std::size_t(w) * std::size_t(h) * std::size_t(c));
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            // Unsigned arithmetic wraps by definition. The top byte is used below because the low
            // bits of such a generator repeat after short periods.
            state = state * 1664525u + 1013904223u;
            // Runs of clear and solid pixels between noise, as drawings have.
            const std::size_t pixel = i / std::size_t(c);
            // In RGBA, pixels 0-5 of each 23 are clear, 6-11 solid and 12-22 have random alpha.
            // Clear pixels keep noisy colours, which premultiplying must turn to zero. RGB has no
            // alpha byte, so there all bytes are noise.
            const bool alphaByte = c == 4 && i % 4 == 3;
            if (pixel % 23 < 6)
                pixels[i] = alphaByte ? 0 : uchar(state >> 24);
            else if (pixel % 23 < 12)
                pixels[i] = alphaByte ? 255 : uchar(state >> 24);
            else
                pixels[i] = uchar(state >> 24);
        }
        // The IHDR body has 13 bytes: width at 0-3, height at 4-7, bit depth at 8, colour type at
        // 9 (6 is RGBA, 2 is RGB), then compression, filter method and interlacing at 10-12.
        // withHeaderByte below relies on these offsets.
        QByteArray header = bigEndian(quint32(w)) + bigEndian(quint32(h));
        header += char(8);
        header += char(c == 4 ? 6 : 2);
        header += QByteArray(3, '\0');
        chunks.append({"IHDR", header});
        const QByteArray stream = qCompress(filtered(firstFilter)).mid(4);  // zlib stream after Qt's length
        // Rounded up so that no bytes are left for an extra chunk: 100 bytes in 9 pieces give a
        // step of 12, eight full chunks and one of 4. A very short stream may give fewer chunks
        // than asked for.
        const qsizetype step = (stream.size() + pieces - 1) / pieces;
        for (qsizetype at = 0; at < stream.size(); at += step)
            chunks.append({"IDAT", stream.mid(at, step)});
        chunks.append({"IEND", QByteArray()});
    }

    QByteArray filtered(int firstFilter) const
    {
        const int rowSize = width * channels;
        QByteArray out;
        for (int y = 0; y < height; ++y) {
            const int filter = (firstFilter + y) % 5;
            out += char(filter);
            const uchar* row = pixels.data() + std::size_t(y) * std::size_t(rowSize);
            // The first row has no row above; its upper neighbours count as 0, as PNG requires.
            const uchar* up = y > 0 ? row - rowSize : nullptr;
            for (int i = 0; i < rowSize; ++i) {
                // The left neighbour is the same channel of the previous pixel, so it lies
                // `channels` bytes back, not one.
                const int a = i >= channels ? row[i - channels] : 0;
                const int b = up ? up[i] : 0;
                const int c = up && i >= channels ? up[i - channels] : 0;
                int predicted = 0;
                if (filter == 1)
                    predicted = a;
                else if (filter == 2)
                    predicted = b;
                else if (filter == 3)
                    predicted = (a + b) / 2;
                else if (filter == 4) {
                    // Paeth picks the neighbour nearest to a + b - c, with ties going to a, then
                    // b. With a=10, b=20, c=15, p is 15 and the distances are 5, 5 and 0, so c is
                    // chosen. These must stay ints, as p can be negative or above 255.
                    const int p = a + b - c;
                    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                    predicted = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
                }
                // The difference is kept modulo 256: 3 predicted as 10 is stored as 249, and a
                // decoder gets 249 + 10 = 259, which wraps back to 3.
                out += char(uchar(row[i] - predicted));
            }
        }
        return out;
    }

    QByteArray bytes() const
    {
        QByteArray png("\x89PNG\r\n\x1a\n", 8);
        for (const auto& [type, body] : chunks) {
            // The CRC covers type and body but not the length, so these two are joined first.
            const QByteArray typed = type + body;
            png += bigEndian(quint32(body.size())) + typed;
            png += bigEndian(quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))));
        }
        return png;
    }
};

// Takes its copy by value, so one base file can serve many cases. Lengths and CRCs are computed
// later in bytes(), so an edited chunk still has a valid checksum and is judged by its content.
HandPNG changed(HandPNG png, const std::function<void(HandPNG&)>& change)
{
    change(png);
    return png;
}

QImage generalReader(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    // QImageReader opens the buffer itself. A failed read gives a null image, which stays null
    // through the conversion.
    QImageReader reader(&buffer);
    return reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QByteArray qtPNG(const QImage& image) { return pngBytes(image); }

// Every colour value with every alpha value, in each channel.
QImage everyColourAndAlpha()
{
    // Row is alpha, column is colour. For a fixed a, c ^ a runs through all 256 values too, so
    // blue also meets each pair: a=3, c=5 gives (5, 250, 6, 3). The format is not premultiplied,
    // so colours survive at low alpha.
    QImage image(256, 256, QImage::Format_ARGB32);
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c)
            image.setPixel(c, a, qRgba(c, 255 - c, c ^ a, a));
    return image;
}

QImage transparentDrawing(QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // Smoothed edges give partly transparent pixels between the clear ground and the solid
    // strokes.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(20, 40, 200), 3));
    p.drawEllipse(QRectF(5, 5, size.width() - 10, size.height() - 10));
    p.setFont(QFont(QStringLiteral("DejaVu Serif"), 20));
    p.drawText(QRect(QPoint(), size), Qt::AlignCenter, QStringLiteral("x² + y² = r²"));
    return image;
}

}  // namespace

TEST(PngDecoder, GivesTheGeneralReadersPixels)
{
    QImage screen(301, 200, QImage::Format_RGB32);
    screen.fill(QColor(30, 30, 34));
    // The temporary painter ends with this statement, so painting is finished before the image is
    // encoded.
    QPainter(&screen).drawImage(0, 0, transparentDrawing(QSize(300, 190)));

    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"RGBA, every filter on the first row and after", HandPNG(37, 11, 4, 0).bytes()},
        {"RGBA, Sub first", HandPNG(37, 11, 4, 1).bytes()},
        {"RGBA, Up first", HandPNG(16, 6, 4, 2).bytes()},
        {"RGBA, Average first", HandPNG(5, 6, 4, 3).bytes()},
        {"RGBA, Paeth first", HandPNG(3, 6, 4, 4).bytes()},
        {"RGB, every filter", HandPNG(37, 11, 3, 0).bytes()},
        {"RGB, Paeth first, odd width", HandPNG(3, 7, 3, 4).bytes()},
        {"one RGBA pixel", HandPNG(1, 1, 4, 4).bytes()},
        {"one RGB pixel", HandPNG(1, 1, 3, 3).bytes()},
        {"one column", HandPNG(1, 40, 4, 0).bytes()},
        {"stream cut into many IDATs", HandPNG(64, 64, 4, 0, 9).bytes()},
        {"an empty IDAT among them", changed(HandPNG(20, 20, 4, 0, 2),
                                             [](HandPNG& p) { p.chunks.insert(2, {"IDAT", QByteArray()}); }).bytes()},
        {"size, time and text chunks", changed(HandPNG(20, 9, 4, 2), [](HandPNG& p) {
             // Both inserts go to index 1, so tEXt ends up before pHYs, and both before the IDAT.
             p.chunks.insert(1, {"pHYs", bigEndian(3780) + bigEndian(3780) + QByteArray(1, '\1')});
             // The explicit length keeps the text after the NUL that separates keyword from value.
             p.chunks.insert(1, {"tEXt", QByteArray("Software\0test", 13)});
             p.chunks.insert(p.chunks.size() - 1, {"tIME", QByteArray("\x07\xea\x0c\x11\x12\x00\x00", 7)});
         }).bytes()},
        {"Qt's writer, every colour with every alpha", qtPNG(everyColourAndAlpha())},
        {"Qt's writer, transparent drawing", qtPNG(transparentDrawing(QSize(333, 91)))},
        {"Qt's writer, opaque", qtPNG(screen)},
        {"the snip encoder, opaque", encodePNG(screen)},
        {"the snip encoder, transparent", encodePNG(transparentDrawing(QSize(200, 300)))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage expected = generalReader(c.bytes);
        // Without a reference image there is nothing to compare, so a case the general reader
        // rejects fails here.
        ASSERT_FALSE(expected.isNull());
        const QImage decoded = decodePlainPNG(c.bytes);
        ASSERT_FALSE(decoded.isNull());
        ASSERT_EQ(decoded.format(), QImage::Format_ARGB32_Premultiplied);
        ASSERT_EQ(decoded.size(), expected.size());
        for (int y = 0; y < expected.height(); ++y) {
            // Both images hold 32-bit premultiplied pixels, so the match is exact, rounding of the
            // premultiplied colours included.
            const auto* want = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
            const auto* got = reinterpret_cast<const QRgb*>(decoded.constScanLine(y));
            for (int x = 0; x < expected.width(); ++x)
                ASSERT_EQ(got[x], want[x]) << "pixel " << x << "," << y;
        }
    }
}

TEST(PngDecoder, LeavesOtherKindsAndDamageToTheGeneralReader)
{
    const HandPNG plain(20, 10, 4, 0);
    // Index 1 is right after IHDR, ahead of the image data.
    const auto withChunk = [&](const QByteArray& type, const QByteArray& body) {
        return changed(plain, [&](HandPNG& p) { p.chunks.insert(1, {type, body}); }).bytes();
    };
    const auto withHeaderByte = [&](int index, char value) {
        return changed(plain, [&](HandPNG& p) { p.chunks[0].second[index] = value; }).bytes();
    };
    // `after` follows the finished zlib stream but lies inside the IDAT body, so the chunk itself
    // remains well formed.
    const auto withStream = [&](const QByteArray& rows, const QByteArray& after = {}) {
        return changed(plain, [&](HandPNG& p) { p.chunks[1].second = qCompress(rows).mid(4) + after; }).bytes();
    };
    // Ten rows of 81 bytes, a filter byte and 20 * 4 pixel bytes each: 810 in all.
    const QByteArray rows = plain.filtered(0);
    QByteArray badFilter = rows;
    // Byte 405 is the filter byte of row 5; PNG defines filters 0 to 4.
    badFilter[qsizetype(5 * (1 + 20 * 4))] = char(5);
    QByteArray badChecksum = plain.bytes();
    // The empty IEND chunk takes the last 12 bytes (length, type, CRC), so the 13th from the end
    // is the last byte of the IDAT's CRC.
    badChecksum[badChecksum.size() - 13] = char(badChecksum[badChecksum.size() - 13] ^ 1);  // the IDAT's CRC
    QImage p3 = transparentDrawing(QSize(40, 30));
    // This only tags the image; the pixel values stay as they are.
    p3.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    QImage indexed = transparentDrawing(QSize(40, 30)).convertToFormat(QImage::Format_Indexed8);

    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"nothing", {}},
        {"no PNG", QByteArray("GIF89a and so on")},
        {"the signature alone", QByteArray("\x89PNG\r\n\x1a\n", 8)},
        {"palette", qtPNG(indexed)},
        {"grey", qtPNG(transparentDrawing(QSize(40, 30)).convertToFormat(QImage::Format_Grayscale8))},
        {"16 bits per channel", qtPNG(transparentDrawing(QSize(40, 30)).convertToFormat(QImage::Format_RGBA64))},
        {"a colour profile", qtPNG(p3)},
        {"interlaced", withHeaderByte(12, 1)},
        {"unknown compression", withHeaderByte(10, 1)},
        {"wider than libpng allows", withHeaderByte(1, 0x10)},
        {"gamma", withChunk("gAMA", bigEndian(45455))},
        {"sRGB intent", withChunk("sRGB", QByteArray(1, '\0'))},
        {"transparency key", changed(HandPNG(20, 10, 3, 0), [](HandPNG& p) {
             // Six bytes are one 16-bit sample for each of R, G and B, hence the three-channel
             // base.
             p.chunks.insert(1, {"tRNS", QByteArray(6, '\0')});
         }).bytes()},
        {"unknown critical chunk", withChunk("ABCD", "x")},
        {"a checksum off", badChecksum},
        {"filter 5", withStream(badFilter)},
        {"a row short", withStream(rows.left(rows.size() - 1))},
        {"a row too many", withStream(rows + rows.left(81))},
        {"bytes after the stream", withStream(rows, QByteArray(4, '\0'))},
        {"no IEND", changed(plain, [](HandPNG& p) { p.chunks.removeLast(); }).bytes()},
        {"IEND with a body", changed(plain, [](HandPNG& p) { p.chunks.last().second = "x"; }).bytes()},
        {"bytes after IEND", plain.bytes() + "junk"},
        {"IDATs split by another chunk", changed(HandPNG(20, 10, 4, 0, 2), [](HandPNG& p) {
             // With two pieces the list is IHDR, IDAT, IDAT, IEND, so index 2 falls between the
             // IDATs.
             p.chunks.insert(2, {"tEXt", QByteArray("a\0b", 3)});
         }).bytes()},
        {"no IDAT", changed(plain, [](HandPNG& p) { p.chunks.removeAt(1); }).bytes()},
        {"cut short", plain.bytes().left(60)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(decodePlainPNG(c.bytes).isNull());
    }
    // A decoder that returned null for everything would pass the loop above; this rules that out.
    EXPECT_FALSE(decodePlainPNG(plain.bytes()).isNull());  // the unchanged file is read
}
