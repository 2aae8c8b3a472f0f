#pragma once

#include "ocr/OCRError.h"

#include <QSize>

// The converter's own failures, in the domain "Orbiquell.FileToText". Errors of reading a file
// or of the OCR reach the user unchanged. `page` is the page's 1-based number in the PDF.
namespace FileToTextError {

inline const QString domain = QStringLiteral("Orbiquell.FileToText");

OCRError noReadablePages();           // 1
OCRError noTextDetected();            // 2
OCRError imageUnreadable();           // 3
OCRError imageTooLarge(QSize pixels, qint64 maxPixels);  // 3, naming the size and the bound
OCRError pdfUnreadable();             // 4
OCRError pdfHasNoPages();             // 5
OCRError pagePreparation(int page);   // 6
OCRError pageTooLarge(int page, QSize pixels, qint64 maxPixels);  // 6, naming the size and the bound
OCRError pageEncoding(int page);      // 7
OCRError cancelled();                 // -999

}  // namespace FileToTextError
