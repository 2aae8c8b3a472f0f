#include "platform/PngDecoder.h"

#include <QImageReader>
#include <QtEndian>

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// libpng's default limit on either side of an image.
constexpr std::uint32_t kMaxSide = 1000000;

std::uint32_t bigEndian32(const uchar* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

bool isChunk(const uchar* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// Ancillary chunks that say nothing about the pixels: size, time and text.
bool leavesPixelsAlone(const uchar* type)
{
    for (const char* name : {"pHYs", "tIME", "tEXt", "zTXt", "iTXt"})
        if (isChunk(type, name))
            return true;
    return false;
}

#if !defined(__SSE2__)
uchar paeth(uchar a, uchar b, uchar c)
{
    const int towardsA = int(b) - int(c);  // predictor - a
    const int towardsB = int(a) - int(c);  // predictor - b
    const int da = std::abs(towardsA);
    const int db = std::abs(towardsB);
    const int dc = std::abs(towardsA + towardsB);
    if (da <= db && da <= dc)
        return a;
    return db <= dc ? b : c;
}
#endif

// Rows are read and written four bytes per pixel, also when pixels have three: every row has a
// spare byte after it.
constexpr std::size_t kSpare = 4;

#if defined(__SSE2__)
inline __m128i loadPixel(const uchar* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(int(v));
}

inline void storePixel(uchar* p, __m128i pixel)
{
    const std::uint32_t v = std::uint32_t(_mm_cvtsi128_si32(pixel));
    std::memcpy(p, &v, 4);
}

// The filters that look left, a pixel at a time: `predict(a, b, c)` gets the pixels to the left,
// above and above-left (bytes in the low lanes) and gives the prediction to add.
template <int Bpp, typename Predict>
void unfilterPixels(const uchar* raw, const uchar* prior, uchar* out, std::size_t size, Predict predict)
{
    __m128i a = _mm_setzero_si128();
    __m128i c = _mm_setzero_si128();
    for (std::size_t i = 0; i < size; i += Bpp) {
        const __m128i b = loadPixel(prior + i);
        a = _mm_add_epi8(loadPixel(raw + i), predict(a, b, c));
        storePixel(out + i, a);
        c = b;
    }
}

// (a + b) / 2 rounded down: the rounded-up average less the lost low bit.
inline __m128i averagePrediction(__m128i a, __m128i b, __m128i)
{
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// Of a, b and c the one nearest to a + b - c, ties going to a, then b; in 16-bit lanes.
inline __m128i paethPrediction(__m128i a8, __m128i b8, __m128i c8)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_unpacklo_epi8(a8, zero);
    const __m128i b = _mm_unpacklo_epi8(b8, zero);
    const __m128i c = _mm_unpacklo_epi8(c8, zero);
    const __m128i towardsA = _mm_sub_epi16(b, c);
    const __m128i towardsB = _mm_sub_epi16(a, c);
    const __m128i towardsC = _mm_add_epi16(towardsA, towardsB);
    const auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    const __m128i da = abs16(towardsA);
    const __m128i db = abs16(towardsB);
    const __m128i dc = abs16(towardsC);
    const __m128i least = _mm_min_epi16(_mm_min_epi16(da, db), dc);
    const auto choose = [](__m128i mask, __m128i yes, __m128i no) {
        return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
    };
    __m128i nearest = choose(_mm_cmpeq_epi16(least, dc), c, b);
    nearest = choose(_mm_cmpeq_epi16(least, db), b, nearest);
    nearest = choose(_mm_cmpeq_epi16(least, da), a, nearest);
    return _mm_packus_epi16(nearest, zero);
}
#endif

// One row's bytes with its filter undone: `raw` after the filter byte, `prior` the previous row's
// result (zeros above the first row).
template <int Bpp>
void unfilterRow(uchar filter, const uchar* raw, const uchar* prior, uchar* out, std::size_t size)
{
    switch (filter) {
    case 0:
        std::memcpy(out, raw, size);
        break;
    case 1:
#if defined(__SSE2__)
        unfilterPixels<Bpp>(raw, prior, out, size, [](__m128i a, __m128i, __m128i) { return a; });
#else
        for (std::size_t i = 0; i < Bpp; ++i)
            out[i] = raw[i];
        for (std::size_t i = Bpp; i < size; ++i)
            out[i] = uchar(raw[i] + out[i - Bpp]);
#endif
        break;
    case 2: {
        std::size_t i = 0;
#if defined(__SSE2__)
        for (; i + 16 <= size; i += 16) {
            const __m128i sum = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), sum);
        }
#endif
        for (; i < size; ++i)
            out[i] = uchar(raw[i] + prior[i]);
        break;
    }
    case 3:
#if defined(__SSE2__)
        unfilterPixels<Bpp>(raw, prior, out, size, averagePrediction);
#else
        for (std::size_t i = 0; i < Bpp; ++i)
            out[i] = uchar(raw[i] + prior[i] / 2);
        for (std::size_t i = Bpp; i < size; ++i)
            out[i] = uchar(raw[i] + (out[i - Bpp] + prior[i]) / 2);
#endif
        break;
    default:
#if defined(__SSE2__)
        unfilterPixels<Bpp>(raw, prior, out, size, paethPrediction);
#else
        for (std::size_t i = 0; i < Bpp; ++i)
            out[i] = uchar(raw[i] + prior[i]);
        for (std::size_t i = Bpp; i < size; ++i)
            out[i] = uchar(raw[i] + paeth(out[i - Bpp], prior[i], prior[i - Bpp]));
#endif
        break;
    }
}

// c x a / 255 rounded, as QImage premultiplies.
inline uchar premultiplied(unsigned c, unsigned a)
{
    const unsigned t = c * a;
    return uchar((t + (t >> 8) + 0x80) >> 8);
}

// R, G, B, A bytes -> premultiplied 0xAARRGGBB words.
void premultiplyRow(const uchar* rgba, uchar* out, int width)
{
    int x = 0;
#if defined(__SSE2__)
    // Four pixels at a time in 16-bit lanes: red and blue change places, and alpha multiplies the
    // colours and 255 itself, which leaves it as it was.
    const __m128i zero = _mm_setzero_si128();
    const __m128i colours = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    const __m128i opaque = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
    const __m128i half = _mm_set1_epi16(0x80);
    const auto twoPixels = [&](__m128i p) {
        p = _mm_shufflehi_epi16(_mm_shufflelo_epi16(p, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
        __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(p, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
        alpha = _mm_or_si128(_mm_and_si128(alpha, colours), opaque);
        const __m128i t = _mm_mullo_epi16(p, alpha);
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), half), 8);
    };
    const __m128i alphaBytes = _mm_set1_epi32(int(0xFF000000u));
    for (; x + 4 <= width; x += 4, rgba += 16, out += 16) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(p, alphaBytes), zero)) == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), zero);  // nothing there: the usual background
            continue;
        }
        const __m128i low = twoPixels(_mm_unpacklo_epi8(p, zero));
        const __m128i high = twoPixels(_mm_unpackhi_epi8(p, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(low, high));
    }
#endif
    for (; x < width; ++x, rgba += 4, out += 4) {
        const unsigned a = rgba[3];
        const QRgb pixel = qRgba(premultiplied(rgba[0], a), premultiplied(rgba[1], a), premultiplied(rgba[2], a), int(a));
        std::memcpy(out, &pixel, 4);
    }
}

// R, G, B bytes -> opaque 0xFFRRGGBB words.
void opaqueRow(const uchar* rgb, uchar* out, int width)
{
    for (int x = 0; x < width; ++x, rgb += 3, out += 4) {
        const quint32 v = qFromLittleEndian<quint32>(rgb);  // R, G, B and the next byte
        const QRgb pixel = 0xFF000000u | ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
        std::memcpy(out, &pixel, 4);
    }
}

struct Header {
    int width = 0;
    int height = 0;
    int channels = 0;
};

// Width, height and channels of a plain image's IHDR body; channels 0 for anything else.
Header readHeader(const uchar* body)
{
    const std::uint32_t width = bigEndian32(body);
    const std::uint32_t height = bigEndian32(body + 4);
    const uchar depth = body[8];
    const uchar colourType = body[9];
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || depth != 8 ||
        (colourType != 2 && colourType != 6) || body[10] != 0 || body[11] != 0 || body[12] != 0)
        return {};
    return {int(width), int(height), colourType == 6 ? 4 : 3};
}

struct FreeBuffer {
    void operator()(uchar* p) const { std::free(p); }
};

struct FreeDecompressor {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

QImage decodePlainPNG(const QByteArray& data)
{
    static constexpr uchar signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    const std::size_t size = std::size_t(data.size());
    if (size < 8 || std::memcmp(bytes, signature, 8) != 0)
        return {};

    // The chunks: IHDR first, one unbroken run of IDAT, IEND last and nothing after it, every
    // checksum right, and nothing else that could change the pixels.
    Header header;
    std::vector<std::pair<const uchar*, std::size_t>> idat;
    bool idatOver = false;
    bool ended = false;
    std::size_t pos = 8;
    while (pos < size && !ended) {
        if (size - pos < 12)
            return {};
        const std::uint32_t length = bigEndian32(bytes + pos);
        if (length > 0x7FFFFFFFu || length > size - pos - 12)
            return {};
        const uchar* type = bytes + pos + 4;
        const uchar* body = type + 4;
        if (std::uint32_t(libdeflate_crc32(0, type, length + 4)) != bigEndian32(body + length))
            return {};
        if (pos == 8) {
            if (!isChunk(type, "IHDR") || length != 13)
                return {};
            header = readHeader(body);
            if (header.channels == 0)
                return {};
        } else if (isChunk(type, "IDAT")) {
            if (idatOver)
                return {};
            idat.emplace_back(body, length);
        } else {
            idatOver = !idat.empty();
            if (isChunk(type, "IEND"))
                ended = length == 0;
            if (!ended && !leavesPixelsAlone(type))
                return {};
        }
        pos += 12 + std::size_t(length);
    }
    if (!ended || pos != size || idat.empty())
        return {};

    // Images the general reader would refuse for their size are left to it.
    const std::uint64_t imageBytes = std::uint64_t(header.width) * std::uint64_t(header.height) * 4;
    const std::uint64_t limit = std::uint64_t(std::max(0, QImageReader::allocationLimit())) * 1024 * 1024;
    if (imageBytes > (limit ? limit / 2 : std::uint64_t(1) << 32))
        return {};

    // One buffer holds the inflated rows at its end and receives the pixels from its start: a
    // pixel row never reaches the next filtered row, so rows are converted in place.
    const std::size_t rowSize = std::size_t(header.width) * std::size_t(header.channels);
    const std::size_t rawStride = rowSize + 1;
    const std::size_t rawSize = rawStride * std::size_t(header.height);
    const std::size_t outStride = std::size_t(header.width) * 4;
    const std::size_t bufferSize = std::max(rawSize, outStride * std::size_t(header.height));
    std::unique_ptr<uchar, FreeBuffer> buffer(static_cast<uchar*>(std::malloc(bufferSize + kSpare)));
    if (!buffer)
        return {};
    uchar* const rawRows = buffer.get() + (bufferSize - rawSize);

    std::vector<uchar> joined;
    const uchar* compressed = idat.front().first;
    std::size_t compressedSize = idat.front().second;
    if (idat.size() > 1) {
        for (const auto& [start, length] : idat)
            joined.insert(joined.end(), start, start + length);
        compressed = joined.data();
        compressedSize = joined.size();
    }
    std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor(libdeflate_alloc_decompressor());
    std::size_t consumed = 0;
    std::size_t produced = 0;
    if (!decompressor ||
        libdeflate_zlib_decompress_ex(decompressor.get(), compressed, compressedSize, rawRows, rawSize, &consumed,
                                      &produced) != LIBDEFLATE_SUCCESS ||
        consumed != compressedSize || produced != rawSize)
        return {};

    std::vector<uchar> rows(2 * (rowSize + kSpare), 0);
    uchar* current = rows.data();
    uchar* prior = current + rowSize + kSpare;
    for (int y = 0; y < header.height; ++y) {
        const uchar* raw = rawRows + std::size_t(y) * rawStride;
        if (raw[0] > 4)
            return {};
        uchar* out = buffer.get() + std::size_t(y) * outStride;
        if (header.channels == 4) {
            unfilterRow<4>(raw[0], raw + 1, prior, current, rowSize);
            premultiplyRow(current, out, header.width);
        } else {
            unfilterRow<3>(raw[0], raw + 1, prior, current, rowSize);
            opaqueRow(current, out, header.width);
        }
        std::swap(current, prior);
    }

    uchar* pixels = buffer.get();
    QImage image(pixels, header.width, header.height, qsizetype(outStride), QImage::Format_ARGB32_Premultiplied,
                 [](void* p) { std::free(p); }, pixels);
    if (!image.isNull())
        buffer.release();
    return image;
}
