#include "filetotext/FileToTextError.h"

namespace FileToTextError {

static OCRError make(int code, const QString& description) { return OCRError{domain, code, description}; }

OCRError noReadablePages()
{
    return make(1, QStringLiteral("The selected file contains no pages that Orbiquell can read."));
}
OCRError noTextDetected() { return make(2, QStringLiteral("No text or formulas were detected in the selected file.")); }
OCRError imageUnreadable() { return make(3, QStringLiteral("The selected image could not be opened.")); }
OCRError pdfUnreadable() { return make(4, QStringLiteral("The selected PDF could not be opened.")); }
OCRError pdfHasNoPages() { return make(5, QStringLiteral("The selected PDF has no pages.")); }
OCRError pagePreparation(int page)
{
    return make(6, QStringLiteral("Could not prepare page %1 for OCR.").arg(page));
}
OCRError pageEncoding(int page) { return make(7, QStringLiteral("Could not encode page %1 as PNG.").arg(page)); }
OCRError cancelled() { return make(-999, QStringLiteral("Conversion cancelled.")); }

}  // namespace FileToTextError
