/*
 * Builds the conversion's failures as values: a function here supplies a code and an English
 * sentence, and make() adds the shared domain. Codes 3 and 6 each serve two failures, so only the
 * description tells those apart.
 */
#include "filetotext/FileToTextError.h"

namespace FileToTextError {

static OCRError make(int code, const QString& description) { return OCRError{domain, code, description}; }

OCRError noReadablePages()
{
    return make(1, QStringLiteral("The selected file contains no pages that Orbiquell can read."));
}
OCRError noTextDetected() { return make(2, QStringLiteral("No text or formulas were detected in the selected file.")); }
OCRError imageUnreadable() { return make(3, QStringLiteral("The selected image could not be opened.")); }
// The bound is shown in whole millions and integer division drops the rest: 50'000'000 reads as
// 50, 1'500'000 as 1.
OCRError imageTooLarge(QSize pixels, qint64 maxPixels)
{
    return make(3, QStringLiteral("The selected image is too large for OCR: %1 × %2 pixels, more than the %3 million "
                                  "pixels that local OCR reads.")
                       .arg(pixels.width())
                       .arg(pixels.height())
                       .arg(maxPixels / 1'000'000));
}
OCRError pdfUnreadable() { return make(4, QStringLiteral("The selected PDF could not be opened.")); }
OCRError pdfHasNoPages() { return make(5, QStringLiteral("The selected PDF has no pages.")); }
OCRError pagePreparation(int page)
{
    return make(6, QStringLiteral("Could not prepare page %1 for OCR.").arg(page));
}
OCRError pageTooLarge(int page, QSize pixels, qint64 maxPixels)
{
    // Chained arg() calls fill the lowest-numbered marker still left, so their order must follow
    // %1 to %4.
    return make(6, QStringLiteral("Could not prepare page %1 for OCR: at 144 dpi it is %2 × %3 pixels, more than the "
                                  "%4 million pixels that local OCR reads.")
                       .arg(page)
                       .arg(pixels.width())
                       .arg(pixels.height())
                       .arg(maxPixels / 1'000'000));
}
OCRError pageEncoding(int page) { return make(7, QStringLiteral("Could not encode page %1 as PNG.").arg(page)); }
// After cancel() or reset() the run number has moved on, so complete() drops this result before
// its text can be shown.
OCRError cancelled() { return make(-999, QStringLiteral("Conversion cancelled.")); }

}  // namespace FileToTextError
