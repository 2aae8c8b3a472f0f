#pragma once

#include "ocr/OCRError.h"

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class PdfDocument;

// The page images of one file: each page of a PDF drawn at 2 pixels per point, or the one image
// of an image file, handed to the recogniser as decoded images. PDF pages are drawn one at a time
// when asked for, so a long document never holds more than one page image. Use from one thread
// at a time.
class FileToTextPages {
public:
    // The file's lower-cased extension decides: "pdf" opens a PDF, anything else an image. Only
    // regular files are opened (a FIFO or a device is refused, never waited on).
    static OCRResult<FileToTextPages> open(const QString& path);

    FileToTextPages(FileToTextPages&&) noexcept;
    FileToTextPages& operator=(FileToTextPages&&) noexcept;
    ~FileToTextPages();

    // Pages the document can fetch (missing pages of a PDF are left out); at least 1.
    int count() const;
    // Page `index` (0-based among the pages counted), opaque, in one of the recogniser's own
    // forms: 8-bit grey for a grey picture or a page above largePagePixels, else RGBX.
    OCRResult<QImage> pageImage(int index) const;
    // The 1-based number in the document of page `index` (1 for an image file).
    int documentPageNumber(int index) const;

    // Pixel size of a page of `points`: twice each side, rounded half away from zero, at least
    // 1; none when a side is not finite or too large to draw.
    static std::optional<QSize> pixelSize(const QSizeF& points);
    static constexpr int maxPixelSide = 32767;  // the raster painter's coordinate limit
    // The largest page or image read, in pixels: a 600-dpi scan of an A3 sheet or a 100 MP photo
    // fits, and one page stays under 1.5 GB while it is read. Anything larger is refused before
    // it is drawn or decoded.
    static constexpr qint64 maxPagePixels = 100'000'000;
    // Pages above this many pixels are read in grey (a 600-dpi A4 scan in colour is 35 million).
    static constexpr qint64 largePagePixels = 16'000'000;
    static constexpr qint64 maxImageFileBytes = 256ll * 1024 * 1024;

    // Whether `size` can be read: both sides within the painter's limit and the area within
    // maxPagePixels.
    static bool fitsPageBounds(QSize size);

    // The decoded image of an image file's bytes at its own pixel size (recorded orientation
    // applied), opaque, in one of the recogniser's forms; the error says why not (code 3).
    static OCRResult<QImage> decodeImage(const QByteArray& imageData);

private:
    FileToTextPages() = default;

    std::unique_ptr<PdfDocument> pdf_;
    std::vector<int> pdfPages_;  // document indexes of the pages that can be fetched
    QImage image_;               // the image file's page
};
