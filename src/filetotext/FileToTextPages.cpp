#include "filetotext/FileToTextPages.h"

#include "filetotext/FileToTextError.h"
#include "platform/PdfDocument.h"
#include "platform/PngEncoder.h"
#include "platform/WholeFile.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

#include <cmath>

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
    if (!bytes)
        return OCRError::file(error.description, error.code);
    // A file that is not an image, or whose decoder is not installed (HEIC without a plug-in).
    std::optional<QByteArray> png = pngData(*bytes);
    if (!png) {
        QBuffer buffer;
        buffer.setData(*bytes);
        if (!QImageReader(&buffer).canRead())
            return FileToTextError::imageUnreadable();
        png = *bytes;
    }
    pages.image_ = *png;
    return pages;
}

int FileToTextPages::count() const { return pdf_ ? int(pdfPages_.size()) : 1; }

OCRResult<QByteArray> FileToTextPages::pageImage(int index) const
{
    if (!pdf_)
        return image_;
    const int pageIndex = pdfPages_.at(size_t(index));
    const int number = pageIndex + 1;
    const std::optional<QSizeF> points = pdf_->pageSize(pageIndex);
    const std::optional<QSize> size = points ? pixelSize(*points) : std::nullopt;
    if (!size)
        return FileToTextError::pagePreparation(number);
    const QImage image = pdf_->render(pageIndex, *size, 2.0);
    if (image.isNull())
        return FileToTextError::pagePreparation(number);
    QByteArray png = encodePNG(image);
    if (png.isEmpty())
        return FileToTextError::pageEncoding(number);
    return png;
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

std::optional<QByteArray> FileToTextPages::pngData(const QByteArray& imageData)
{
    QBuffer buffer;
    buffer.setData(imageData);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    QByteArray png = encodePNG(image);
    if (png.isEmpty())
        return std::nullopt;
    return png;
}
