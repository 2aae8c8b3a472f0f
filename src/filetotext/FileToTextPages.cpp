#include "filetotext/FileToTextPages.h"

#include "filetotext/FileToTextError.h"
#include "platform/PdfDocument.h"
#include "platform/WholeFile.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Opaque 8-bit grey, or 8-bit RGB with a padding byte: the text recogniser's own forms, so it
// reads the page as it is instead of taking a converted copy. A grey picture stays grey, and so
// does every large page: reading a page costs several copies of it, which in colour are four
// bytes a pixel (400 MB each at 100 million pixels), and the recognisers read print in grey
// just as well.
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
        image = image.convertToFormat(QImage::Format_Grayscale8);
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
