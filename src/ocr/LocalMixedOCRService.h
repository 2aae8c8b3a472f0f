#pragma once

#include "ocr/LocalFormulaDetectorService.h"
#include "ocr/LocalTextOCRService.h"
#include "ocr/OCRError.h"

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// One recognised piece of a line: text read from a gap between formulas, or a formula's LaTeX
// (without delimiters) with the detector's class.
struct OCRSegment {
    enum class Kind { formula, text };

    Kind kind = Kind::text;
    FormulaSegmentType formulaType = FormulaSegmentType::embedding;  // for formulas
    QString text;
    QRectF boundingBox;  // the gap for text, the detector's box for a formula

    static OCRSegment formula(FormulaSegmentType type, const QString& latex, const QRectF& box)
    {
        return {Kind::formula, type, latex, box};
    }
    static OCRSegment plainText(const QString& text, const QRectF& box) { return {Kind::text, {}, text, box}; }
    bool isDisplayFormula() const { return kind == Kind::formula && formulaType == FormulaSegmentType::isolated; }
};

// One line of the page: its segments in the order they joined, and the union of their boxes.
struct OCRLine {
    std::vector<OCRSegment> segments;
    QRectF boundingBox;

    void recomputeBoundingBox();
};

// The recognisers mixed OCR combines. `shared()` gives the device's own; tests and benchmarks
// put others in their place. The text recogniser is called from several threads at once; the
// detector and the formula recogniser see one call at a time, though not always on the thread
// that started the recognition.
struct MixedOCRRecognizers {
    std::function<OCRResult<std::vector<DetectedFormulaBox>>(const QImage& image)> detectFormulas;
    std::function<OCRResult<std::vector<RecognizedTextBlock>>(const QImage& image, bool allowEmpty)> recognizeTextBlocks;
    std::function<OCRResult<QString>(const QImage& formula)> recognizeFormula;

    static MixedOCRRecognizers shared();
};

// Text with inline ($...$) and display ($$...$$) formulas in reading order: the detector finds the
// formulas, the text recogniser finds the text lines and reads the gaps between the formulas
// again, the formula recogniser turns each formula into LaTeX, and the pieces are grouped into
// lines. Stateless; blocks the calling thread, so callers run it on a worker thread. The
// independent recognitions run on several threads, and their results are taken in the order of
// the steps, so the text and the error are those of running the steps one after another.
class LocalMixedOCRService {
public:
    static OCRResult<QString> recognize(const QByteArray& imageData);
    static OCRResult<QString> recognize(const QByteArray& imageData, const MixedOCRRecognizers& recognizers);
    // The same on an image the caller has decoded or drawn (a document page).
    static OCRResult<QString> recognize(const QImage& image);
    static OCRResult<QString> recognize(const QImage& image, const MixedOCRRecognizers& recognizers);

    // Checks that the text recogniser answers and both models load, all three at once; reports
    // the first failure to arrive, after every check has ended.
    static OCRResult<void> validate();
    // The same over any checks.
    static OCRResult<void> runChecksConcurrently(const std::vector<std::function<OCRResult<void>()>>& checks);

    // The steps, kept apart so each can be checked on its own.
    static OCRResult<std::vector<OCRSegment>> recognizeTextSegments(const QImage& image,
                                                                    const std::vector<DetectedFormulaBox>& formulaBoxes,
                                                                    const MixedOCRRecognizers& recognizers);
    // The text pass after the whole-page pass: the gaps of the found lines that are read again,
    // line by line in the order of `lines`, and the segments read from them in that order.
    static std::vector<QRectF> textGapsToRead(const std::vector<RecognizedTextBlock>& lines,
                                              const std::vector<DetectedFormulaBox>& formulaBoxes, QSize imageSize);
    static OCRResult<std::vector<OCRSegment>> readTextGaps(const QImage& image, const std::vector<QRectF>& gaps,
                                                           const MixedOCRRecognizers& recognizers);
    static OCRResult<std::vector<OCRSegment>> recognizeFormulaSegments(const QImage& image,
                                                                       const std::vector<DetectedFormulaBox>& formulaBoxes,
                                                                       const MixedOCRRecognizers& recognizers);
    static std::vector<QRectF> textGaps(const QRectF& line, std::vector<QRectF> inlineFormulas);
    // The part of `image` under `rect` (snapped outwards and clamped); at least 1 x 1.
    static OCRResult<QImage> cropImage(const QImage& image, const QRectF& rect);
    static QRectF clampedIntegralRect(const QRectF& rect, double width, double height);
    // Given the text segments followed by the formula segments.
    static std::vector<OCRLine> groupIntoLines(std::vector<OCRSegment> segments);
    static QString lineText(const OCRLine& line);
    static QString pageText(const std::vector<OCRLine>& lines);
};
