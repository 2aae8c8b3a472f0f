#pragma once

#include "ocr/OCRError.h"
#include "platform/TextRecognizerEngine.h"

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QString>

#include <vector>

// One piece of recognised text: the engine's text trimmed (never empty) and its box in pixels of
// the decoded image (origin top-left, whole-number edges).
struct RecognizedTextBlock {
    QString text;
    QRectF boundingBox;

    bool operator==(const RecognizedTextBlock&) const = default;
};

// The text recogniser's own failures. A failure of the engine itself (it cannot start) reaches
// callers with the domain "TextRecognizer".
enum class LocalTextOCRError { invalidImage, recognitionFailed, emptyRecognition };

QString errorDomain(LocalTextOCRError);
QString localizedDescription(LocalTextOCRError error);

// Reads printed text with the on-device text recogniser: the text-only mode, and the text lines
// that mixed OCR works with. Stateless; every operation runs on the calling thread and blocks,
// so callers run it on a worker thread.
class LocalTextOCRService {
public:
    static LocalTextOCRService& shared();

    // The recognised lines in the engine's order, each with the text `trustedText` leaves of it;
    // lines it leaves nothing of are not returned. Finding nothing is emptyRecognition unless
    // `allowEmpty`.
    OCRResult<std::vector<RecognizedTextBlock>> recognizeTextBlocks(const QByteArray& imageData, bool allowEmpty) const;
    // The same on an image the caller has already decoded.
    OCRResult<std::vector<RecognizedTextBlock>> recognizeTextBlocks(const QImage& image, bool allowEmpty) const;

    // The text-only result: the blocks assembled into rows, one line per row.
    OCRResult<QString> recognize(const QByteArray& imageData) const;
    OCRResult<QString> recognize(const QImage& image) const;

    // The text of one line as the engine read it, or the empty text when the line is not to be
    // trusted. A word is doubtful when the engine is unsure of it (confidence below 50) and it is
    // neither a number nor a dictionary word with a letter or digit in it: such words at either
    // end of the line go, and a line whose words are mostly doubtful, or that is nothing but
    // fragments of one or two letters read with little confidence, goes whole. These are what
    // the grain of a photo, a texture or noise reads as; a real short word ("a", "I", "x = 2")
    // is read with confidence.
    static QString trustedText(const TextRecognizerLine& line);

    // Row assembly: blocks whose centres lie within 0.4 of the taller height of a row's first
    // block join that row; rows top to bottom, blocks left to right, joined by one space.
    static QString joinLines(std::vector<RecognizedTextBlock> blocks);

    // Succeeds when the engine starts and reports at least one language.
    OCRResult<void> validate() const;
};
