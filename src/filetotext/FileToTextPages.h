#pragma once

#include "ocr/OCRError.h"

#include <QByteArray>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class PdfDocument;

// The page images of one file, as PNG: each page of a PDF drawn at 2 pixels per point, or the
// one image of an image file. PDF pages are drawn one at a time when asked for, so a long
// document never holds more than one page image. Use from one thread at a time.
class FileToTextPages {
public:
    // The file's lower-cased extension decides: "pdf" opens a PDF, anything else an image.
    static OCRResult<FileToTextPages> open(const QString& path);

    FileToTextPages(FileToTextPages&&) noexcept;
    FileToTextPages& operator=(FileToTextPages&&) noexcept;
    ~FileToTextPages();

    // Pages the document can fetch (missing pages of a PDF are left out); at least 1.
    int count() const;
    // PNG of page `index` (0-based among the pages counted).
    OCRResult<QByteArray> pageImage(int index) const;

    // Pixel size of a page of `points`: twice each side, rounded half away from zero, at least
    // 1; none when a side is not finite or too large to draw.
    static std::optional<QSize> pixelSize(const QSizeF& points);
    static constexpr int maxPixelSide = 32767;  // the raster painter's coordinate limit
    static constexpr qint64 maxImageFileBytes = 256ll * 1024 * 1024;

    // PNG bytes of an image file's bytes at its own pixel size (recorded orientation applied);
    // none when the bytes are no image.
    static std::optional<QByteArray> pngData(const QByteArray& imageData);

private:
    FileToTextPages() = default;

    std::unique_ptr<PdfDocument> pdf_;
    std::vector<int> pdfPages_;  // document indexes of the pages that can be fetched
    QByteArray image_;           // the image file's page
};
