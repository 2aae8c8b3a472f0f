#include "filetotext/FileToTextPages.h"

#include "filetotext/FileToTextError.h"
#include "platform/PdfDocument.h"
#include "platform/WholeFile.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <optional>

namespace {

// Rows of an image as 32-bit RGB pixels: the image's own lines when it is stored so, else a
// converted copy of the band of rows last loaded (a large page is never copied whole).
class RgbRows {
public:
    explicit RgbRows(const QImage& image) : image_(image), direct_(image.format() == QImage::Format_RGB32) {}

    bool load(int y, int count)
    {
        first_ = y;
        if (direct_)
            return true;
        band_ = image_.copy(0, y, image_.width(), count).convertToFormat(QImage::Format_RGB32);
        return !band_.isNull();
    }
    const QRgb* row(int y) const
    {
        return reinterpret_cast<const QRgb*>(direct_ ? image_.constScanLine(y) : band_.constScanLine(y - first_));
    }

private:
    const QImage& image_;
    const bool direct_;
    QImage band_;
    int first_ = 0;
};

using Weights = std::array<double, 3>;

double dot(const Weights& a, const Weights& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The colour direction along which the page's neighbouring pixels differ most: the principal
// eigenvector of the sum of d d^T over the differences d (`sums`: rr, gg, bb, rg, rb, gb). None
// for a page without edges.
std::optional<Weights> strongestEdgeDirection(const std::array<double, 6>& sums)
{
    const double m[3][3] = {{sums[0], sums[3], sums[4]}, {sums[3], sums[1], sums[5]}, {sums[4], sums[5], sums[2]}};
    const double scale = std::max({sums[0], sums[1], sums[2]});
    if (!(scale > 0))
        return std::nullopt;
    std::optional<Weights> best;
    double bestEnergy = 0;
    // Power iteration from each axis, so that no start is orthogonal to the answer.
    for (int start = 0; start < 3; ++start) {
        Weights v{};
        v[size_t(start)] = 1;
        for (int step = 0; step < 100; ++step) {
            Weights next{};
            for (int i = 0; i < 3; ++i)
                next[size_t(i)] = (m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2]) / scale;
            const double length = std::sqrt(dot(next, next));
            if (!(length > 0))
                break;
            for (double& c : next)
                c /= length;
            v = next;
        }
        Weights mv{};
        for (int i = 0; i < 3; ++i)
            mv[size_t(i)] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
        const double energy = dot(v, mv);
        if (energy > bestEnergy) {
            bestEnergy = energy;
            best = v;
        }
    }
    return best;
}

// A colour page in grey that keeps the contrast of coloured print: averaging the channels (or
// weighing them by brightness) makes red print on a green ground one grey. The grey is the
// brightness weighted half and half with the colour direction in which the page's edges differ
// most, turned so that what is brighter stays brighter; print of one brightness on another keeps
// at least half its contrast, coloured print on a ground of its own brightness gains the rest.
// Edges are measured on every fourth row.
QImage contrastKeepingGrey(const QImage& image)
{
    const int width = image.width(), height = image.height();
    RgbRows rows(image);
    std::array<double, 6> sums{};
    for (int y = 0; y + 1 < height; y += 4) {
        if (!rows.load(y, 2))
            return {};
        const QRgb* line = rows.row(y);
        const QRgb* below = rows.row(y + 1);
        std::array<qint64, 6> local{};
        const auto add = [&local](QRgb a, QRgb b) {
            const int r = qRed(a) - qRed(b), g = qGreen(a) - qGreen(b), bl = qBlue(a) - qBlue(b);
            local[0] += r * r;
            local[1] += g * g;
            local[2] += bl * bl;
            local[3] += r * g;
            local[4] += r * bl;
            local[5] += g * bl;
        };
        for (int x = 0; x < width; ++x) {
            if (x + 1 < width)
                add(line[x], line[x + 1]);
            add(line[x], below[x]);
        }
        for (size_t i = 0; i < sums.size(); ++i)
            sums[i] += double(local[i]);
    }

    // Brightness as qGray weighs it: 11, 16 and 5 parts of 32.
    const Weights brightness{11.0 / 32, 16.0 / 32, 5.0 / 32};
    Weights weights = brightness;
    if (std::optional<Weights> edge = strongestEdgeDirection(sums)) {
        if (dot(*edge, brightness) < 0)
            for (double& c : *edge)
                c = -c;
        const double sum = std::abs((*edge)[0]) + std::abs((*edge)[1]) + std::abs((*edge)[2]);
        for (size_t i = 0; i < 3; ++i)
            weights[i] = (brightness[i] + (*edge)[i] / sum) / 2;
    }
    // The darkest and brightest greys these weights can give span 0 to 255.
    double low = 0, high = 0;
    for (double w : weights) {
        low += 255 * std::min(w, 0.0);
        high += 255 * std::max(w, 0.0);
    }
    std::array<std::array<float, 256>, 3> tables{};
    for (size_t c = 0; c < 3; ++c)
        for (int value = 0; value < 256; ++value)
            tables[c][size_t(value)] = float((weights[c] * value - (c == 0 ? low : 0)) * 255 / (high - low) + (c == 0 ? 0.5 : 0));

    QImage grey(image.size(), QImage::Format_Grayscale8);
    if (grey.isNull())
        return {};
    constexpr int band = 64;
    for (int top = 0; top < height; top += band) {
        if (!rows.load(top, std::min(band, height - top)))
            return {};
        for (int y = top; y < std::min(top + band, height); ++y) {
            const QRgb* line = rows.row(y);
            uchar* out = grey.scanLine(y);
            for (int x = 0; x < width; ++x) {
                const float value = tables[0][qRed(line[x])] + tables[1][qGreen(line[x])] + tables[2][qBlue(line[x])];
                out[x] = uchar(std::clamp(int(value), 0, 255));
            }
        }
    }
    return grey;
}

// Opaque 8-bit grey, or 8-bit RGB with a padding byte: the text recogniser's own forms, so it
// reads the page as it is instead of taking a converted copy. A grey picture stays grey, and
// every large page becomes grey: reading a page costs several copies of it, which in colour are
// four bytes a pixel (400 MB each at 100 million pixels), and the recognisers read print in grey
// just as well once its contrast is kept.
bool toPageFormat(QImage& image)
{
    const bool large = qint64(image.width()) * image.height() > FileToTextPages::largePagePixels;
    if (image.format() == QImage::Format_Grayscale8 || (image.format() == QImage::Format_RGBX8888 && !large))
        return true;
    if (image.hasAlphaChannel()) {
        // Transparent parts read as white, as on paper.
        QImage flat(image.size(), QImage::Format_RGBX8888);
        if (flat.isNull())
            return false;
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        painter.end();
        image = std::move(flat);
    }
    if (large) {
        image = contrastKeepingGrey(image);
        return !image.isNull();
    }
    image.convertTo(QImage::Format_RGBX8888);
    return !image.isNull() && image.format() == QImage::Format_RGBX8888;
}

}  // namespace

FileToTextPages::FileToTextPages(FileToTextPages&&) noexcept = default;
FileToTextPages& FileToTextPages::operator=(FileToTextPages&&) noexcept = default;
FileToTextPages::~FileToTextPages() = default;

OCRResult<FileToTextPages> FileToTextPages::open(const QString& path)
{
    FileToTextPages pages;
    if (QFileInfo(path).suffix().toLower() == QLatin1String("pdf")) {
        pages.pdf_ = PdfDocument::open(path);
        if (!pages.pdf_)
            return FileToTextError::pdfUnreadable();
        const int count = pages.pdf_->pageCount();
        if (count < 1)
            return FileToTextError::pdfHasNoPages();
        for (int index = 0; index < count; ++index) {
            if (pages.pdf_->pageSize(index))
                pages.pdfPages_.push_back(index);
        }
        if (pages.pdfPages_.empty())
            return FileToTextError::noReadablePages();
        return pages;
    }

    FileError error;
    const std::optional<QByteArray> bytes = readRegularFile(path, maxImageFileBytes, &error);
    if (!bytes) {
        // A file that is there but is no regular file (a FIFO, a folder) or too big to be an
        // image cannot be opened as one; a missing or unreadable file keeps the system's reason.
        if (error.code == 0)
            return FileToTextError::imageUnreadable();
        return OCRError::file(error.description, error.code);
    }
    OCRResult<QImage> image = decodeImage(*bytes);
    if (!image)
        return image.error();
    pages.image_ = std::move(image).value();
    return pages;
}

int FileToTextPages::count() const { return pdf_ ? int(pdfPages_.size()) : 1; }

int FileToTextPages::documentPageNumber(int index) const { return pdf_ ? pdfPages_.at(size_t(index)) + 1 : 1; }

OCRResult<QImage> FileToTextPages::pageImage(int index) const
{
    if (!pdf_)
        return image_;
    const int pageIndex = pdfPages_.at(size_t(index));
    const int number = documentPageNumber(index);
    const std::optional<QSizeF> points = pdf_->pageSize(pageIndex);
    if (!points)
        return FileToTextError::pagePreparation(number);
    if (!std::isfinite(points->width()) || !std::isfinite(points->height()))
        return FileToTextError::pagePreparation(number);
    // Checked before anything is drawn, and said with the size the page would have.
    const std::optional<QSize> size = pixelSize(*points);
    if (!size || !fitsPageBounds(*size)) {
        const auto side = [](double length) { return int(std::clamp(std::round(2.0 * length), 1.0, 2e9)); };
        return FileToTextError::pageTooLarge(number, size.value_or(QSize(side(points->width()), side(points->height()))),
                                             maxPagePixels);
    }
    QImage image = pdf_->render(pageIndex, *size, 2.0);
    if (image.isNull() || !toPageFormat(image))
        return FileToTextError::pagePreparation(number);
    return image;
}

bool FileToTextPages::fitsPageBounds(QSize size)
{
    return size.width() >= 1 && size.height() >= 1 && size.width() <= maxPixelSide && size.height() <= maxPixelSide &&
           qint64(size.width()) * size.height() <= maxPagePixels;
}

std::optional<QSize> FileToTextPages::pixelSize(const QSizeF& points)
{
    auto side = [](double length) -> std::optional<int> {
        const double pixels = std::round(2.0 * length);  // halves away from zero
        if (!std::isfinite(pixels) || pixels > maxPixelSide)
            return std::nullopt;
        return pixels <= 1.0 ? 1 : int(pixels);
    };
    const std::optional<int> width = side(points.width());
    const std::optional<int> height = side(points.height());
    if (!width || !height)
        return std::nullopt;
    return QSize(*width, *height);
}

OCRResult<QImage> FileToTextPages::decodeImage(const QByteArray& imageData)
{
    QBuffer buffer;
    buffer.setData(imageData);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // The size is read from the header: a picture beyond the bound is refused before any pixel
    // is decoded. Within it, the decoder may take what the largest picture needs (Qt's own
    // default stops near 33 million pixels); 8 bytes a pixel covers 16-bit formats.
    const QSize size = reader.size();
    if (size.isValid() && !fitsPageBounds(size))
        return FileToTextError::imageTooLarge(size, maxPagePixels);
    reader.setAllocationLimit(int((maxPagePixels * 8) >> 20));
    QImage image;
    try {
        image = reader.read();
        if (!image.isNull() && !fitsPageBounds(image.size()))
            return FileToTextError::imageTooLarge(image.size(), maxPagePixels);
        if (!image.isNull() && !toPageFormat(image))
            return FileToTextError::imageUnreadable();
    } catch (const std::bad_alloc&) {
        return FileToTextError::imageUnreadable();
    }
    if (image.isNull())
        return FileToTextError::imageUnreadable();  // not an image, or no decoder for its kind
    return image;
}
