/*
 * Turns a page image into text with its formulas set between dollar signs. Formula detection and a
 * whole-page text pass run side by side; the lines that pass finds are cut at the inline formulas
 * into gaps, and the gaps are read again while the formulas become LaTeX. Both results are
 * segments whose boxes lie in the coordinates of the full image, so they can be sorted together,
 * grouped into lines and joined into one string. A gap without text is skipped, while other
 * failures end the recognition. A separate check runs the recognisers' own validations on parallel
 * threads.
 */
#include "ocr/LocalMixedOCRService.h"

#include "ocr/LocalMathOCRService.h"
#include "ocr/OCRGeometry.h"
#include "ocr/RecognitionThreads.h"
#include "ocr/StableInsertionSort.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

namespace {

using OCRGeometry::midY;

// Constants of the merge, in image pixels unless a ratio.
constexpr double blockGrowthX = 2;
constexpr double blockGrowthY = 1;
// Applies to both sides of a grown line and also to the height of a gap.
constexpr double minimumLineSide = 8;
// Measured against one formula box at a time: two boxes that each cover 40% of a line do not drop
// it.
constexpr double coverageDroppingLine = 0.7;
constexpr double inlineOverlapRatio = 0.55;
// Shared by isInline and groupIntoLines, so a change moves both the cutting of lines and the
// grouping of segments.
constexpr double centreTolerance = 0.45;
// The small overlap keeps the edge of a letter that touches a formula box inside the crop that is
// read again.
constexpr double gapReachIntoFormula = 1;
constexpr double minimumGapWidth = 8;
constexpr double segmentOrderTolerance = 0.35;
constexpr double lineMergeOverlapRatio = 0.35;

// Negative when the two are apart: spans 0..10 and 14..20 give -4, which is why callers clamp the
// result at 0.
double verticalOverlap(const QRectF& a, const QRectF& b)
{
    return std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
}

// Decides whether a formula cuts the line's text. Display formulas never do; they can only remove
// a whole line by covering it.
bool isInline(const DetectedFormulaBox& box, const QRectF& line)
{
    if (box.type != FormulaSegmentType::embedding)
        return false;
    const QRectF& r = box.boundingBox;
    const double ov = std::max(0.0, verticalOverlap(r, line));
    const double m = std::min(r.height(), line.height());
    const bool overlaps = m <= 1 ? ov >= inlineOverlapRatio : ov / m >= inlineOverlapRatio;
    return overlaps || std::abs(midY(r) - midY(line)) <= centreTolerance * std::max(r.height(), line.height());
}

QString pieceText(const OCRSegment& segment)
{
    if (segment.kind == OCRSegment::Kind::text)
        return segment.text;
    if (segment.formulaType == FormulaSegmentType::embedding)
        return QLatin1Char('$') + segment.text + QLatin1Char('$');
    return QStringLiteral("$$") + segment.text + QStringLiteral("$$");
}

// Whether `piece` follows `result` directly. A formula's closing "$" does not swallow the space
// before the words after it ("$x$ is", not "$x$is", which reads as "xis"); formulas that touch
// still join directly, and so does a word that goes on from the formula with a hyphen or an
// apostrophe ("$n$-th", "$f$'s").
bool joinsWithoutSpace(const QString& result, bool resultEndsWithFormula, const OCRSegment& next, const QString& piece)
{
    // Needs a non-empty result; lineText checks that before it calls.
    const QChar last = result.back();
    if (last.isSpace() || QStringLiteral("([{").contains(last))
        return true;
    if (last == QLatin1Char('$')) {
        // The flag tells a formula's closing delimiter from a dollar sign that was read as text:
        // the text "US$" followed by the text "5" joins directly, while "$x$" followed by "is"
        // goes on to the tests below.
        if (!(resultEndsWithFormula && next.kind == OCRSegment::Kind::text))
            return true;
        // Hyphens (ASCII, U+2010, U+2011) and apostrophes (ASCII, U+2019).
        if (!piece.isEmpty() && QStringLiteral("-\u2010\u2011'\u2019").contains(piece.front()))
            return true;
    }
    if (piece.isEmpty())
        return false;
    const QChar first = piece.front();
    // Words after a formula reach this test too, so "$x$" and ", and" become "$x$, and".
    return first.isSpace() || QStringLiteral(".,;:!?)]}%").contains(first);
}

}  // namespace

void OCRLine::recomputeBoundingBox()
{
    // Rebuilt from all segments; a line without segments ends up with a null rectangle.
    std::optional<QRectF> box;
    for (const auto& segment : segments)
        box = OCRGeometry::united(box, segment.boundingBox);
    boundingBox = box.value_or(QRectF());
}

MixedOCRRecognizers MixedOCRRecognizers::shared()
{
    // Filled by position, so the order must match the fields of MixedOCRRecognizers.
    return {
        [](const QImage& image) { return LocalFormulaDetectorService::shared().detect(image); },
        [](const QImage& image, bool allowEmpty) {
            return LocalTextOCRService::shared().recognizeTextBlocks(image, allowEmpty);
        },
        [](const QImage& formula) { return LocalMathOCRService::shared().recognize(formula); },
    };
}

OCRResult<QString> LocalMixedOCRService::recognize(const QByteArray& imageData)
{
    return recognize(imageData, MixedOCRRecognizers::shared());
}

OCRResult<QString> LocalMixedOCRService::recognize(const QByteArray& imageData, const MixedOCRRecognizers& recognizers)
{
    // Bytes that cannot be decoded give a null image, which the overload for images turns into
    // invalidImage.
    return recognize(QImage::fromData(imageData), recognizers);
}

OCRResult<QString> LocalMixedOCRService::recognize(const QImage& image)
{
    return recognize(image, MixedOCRRecognizers::shared());
}

OCRResult<QString> LocalMixedOCRService::recognize(const QImage& image, const MixedOCRRecognizers& recognizers)
{
    if (image.isNull())
        return LocalTextOCRError::invalidImage;

    // The whole-page text pass needs no formula boxes, so it runs beside the detector; the
    // formulas are then read beside the text pass's re-reads of the gaps.
    std::optional<OCRResult<std::vector<RecognizedTextBlock>>> lines;
    // The task writes to `lines` by reference, so `lines` is declared before it and must not be
    // read until wait() has returned.
    RecognitionThreads::Task wholePage([&] { lines = recognizers.recognizeTextBlocks(image, true); });
    // The detector's error is looked at first, so it is the one reported even if the text pass has
    // failed as well.
    const auto formulaBoxes = recognizers.detectFormulas(image);
    if (!formulaBoxes)
        return formulaBoxes.error();
    std::optional<OCRResult<std::vector<OCRSegment>>> formulaSegments;
    // Started before the wait for the text pass, because it needs nothing but the boxes.
    RecognitionThreads::Task formulas([&] { formulaSegments = recognizeFormulaSegments(image, *formulaBoxes, recognizers); });
    wholePage.wait();
    if (!*lines)
        return lines->error();
    auto textSegments = readTextGaps(image, textGapsToRead(**lines, *formulaBoxes, image.size()), recognizers);
    if (!textSegments)
        return textSegments.error();
    // Waiting only now gives errors a fixed order: detector, whole page, gaps, formulas.
    formulas.wait();
    if (!*formulaSegments)
        return formulaSegments->error();

    // Text goes before formulas because the sort in groupIntoLines depends on the input order
    // wherever its comparison finds no difference.
    std::vector<OCRSegment> segments = std::move(textSegments).value();
    for (auto& segment : **formulaSegments)
        segments.push_back(std::move(segment));
    const QString text = pageText(groupIntoLines(std::move(segments))).trimmed();
    if (text.isEmpty())
        return LocalTextOCRError::emptyRecognition;
    return text;
}

// The two text steps in one call. recognize() calls them separately so that it can start the
// formulas between them.
OCRResult<std::vector<OCRSegment>> LocalMixedOCRService::recognizeTextSegments(
    const QImage& image, const std::vector<DetectedFormulaBox>& formulaBoxes, const MixedOCRRecognizers& recognizers)
{
    // The whole-page pass only finds the lines; their text is read again from the gaps between
    // formulas, so formula pixels never end up in the text.
    auto blocks = recognizers.recognizeTextBlocks(image, true);
    if (!blocks)
        return blocks.error();
    if (image.isNull())
        return LocalTextOCRError::invalidImage;
    return readTextGaps(image, textGapsToRead(*blocks, formulaBoxes, image.size()), recognizers);
}

std::vector<QRectF> LocalMixedOCRService::textGapsToRead(const std::vector<RecognizedTextBlock>& lines,
                                                        const std::vector<DetectedFormulaBox>& formulaBoxes, QSize imageSize)
{
    std::vector<QRectF> gaps;
    for (const auto& block : lines) {
        const QRectF grown = block.boundingBox.adjusted(-blockGrowthX, -blockGrowthY, blockGrowthX, blockGrowthY);
        // The growth may push a line at the page's edge over the border, so it is clamped before
        // its size is tested.
        const QRectF line = clampedIntegralRect(grown, imageSize.width(), imageSize.height());
        if (line.width() < minimumLineSide || line.height() < minimumLineSide)
            continue;

        const double lineArea = std::max(1.0, line.width() * line.height());
        // A line that is mostly formula would only be read as garbled text. For a line of 200 x
        // 20, a box overlapping 150 x 20 of it gives 3000 / 4000 = 0.75, and the line is dropped.
        // Boxes of both types count here.
        const bool covered = std::any_of(formulaBoxes.begin(), formulaBoxes.end(), [&](const DetectedFormulaBox& box) {
            return OCRGeometry::intersectionArea(box.boundingBox, line) / lineArea >= coverageDroppingLine;
        });
        if (covered)
            continue;

        std::vector<QRectF> inlineFormulas;
        for (const auto& box : formulaBoxes) {
            if (isInline(box, line))
                inlineFormulas.push_back(box.boundingBox);
        }

        for (const QRectF& gap : textGaps(line, std::move(inlineFormulas))) {
            if (gap.width() >= minimumGapWidth && gap.height() >= minimumLineSide)
                gaps.push_back(gap);
        }
    }
    return gaps;
}

OCRResult<std::vector<OCRSegment>> LocalMixedOCRService::readTextGaps(const QImage& image, const std::vector<QRectF>& gaps,
                                                                     const MixedOCRRecognizers& recognizers)
{
    // Each gap is read on its own, several at once; the results are taken in the gaps' order,
    // so the first failure in that order is the one reported.
    std::vector<std::optional<OCRResult<QString>>> texts(gaps.size());
    // Each index writes only its own slot of a vector sized beforehand, so the slots need no lock.
    RecognitionThreads::forEachIndex(gaps.size(), [&](std::size_t i) {
        auto crop = cropImage(image, gaps[i]);
        if (!crop) {
            texts[i] = crop.error();
            return;
        }
        // Passes false for allowEmpty, unlike the whole-page pass; the loop below handles
        // emptyRecognition for a single gap.
        auto blocks = recognizers.recognizeTextBlocks(*crop, false);
        if (!blocks) {
            texts[i] = blocks.error();
            return;
        }
        texts[i] = LocalTextOCRService::joinLines(std::move(blocks).value()).trimmed();
    });

    std::vector<OCRSegment> segments;
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        const OCRResult<QString>& text = *texts[i];
        if (!text) {
            // A gap may hold nothing but blank paper or a stray mark, and that must not fail the
            // page.
            if (text.error().is(LocalTextOCRError::emptyRecognition))
                continue;
            return text.error();
        }
        if (!text->isEmpty())
            segments.push_back(OCRSegment::plainText(*text, gaps[i]));
    }
    return segments;
}

OCRResult<std::vector<OCRSegment>> LocalMixedOCRService::recognizeFormulaSegments(
    const QImage& image, const std::vector<DetectedFormulaBox>& formulaBoxes, const MixedOCRRecognizers& recognizers)
{
    std::vector<OCRSegment> segments;
    // One formula after another; the first failure discards the segments made so far.
    for (const auto& box : formulaBoxes) {
        auto crop = cropImage(image, box.boundingBox);
        if (!crop)
            return crop.error();
        auto latex = recognizers.recognizeFormula(*crop);
        if (!latex)
            return latex.error();
        segments.push_back(OCRSegment::formula(box.type, *latex, box.boundingBox));
    }
    return segments;
}

std::vector<QRectF> LocalMixedOCRService::textGaps(const QRectF& line, std::vector<QRectF> inlineFormulas)
{
    if (inlineFormulas.empty())
        return {line};
    std::stable_sort(inlineFormulas.begin(), inlineFormulas.end(),
                     [](const QRectF& a, const QRectF& b) { return a.left() < b.left(); });

    // Each gap reaches 1 px into the formulas beside it; the cursor never moves backwards, so
    // overlapping formulas block one joint span.
    std::vector<QRectF> gaps;
    double cursor = line.left();
    for (const QRectF& box : inlineFormulas) {
        const double gapEnd = std::min(box.left() + gapReachIntoFormula, line.right());
        // When a formula starts left of the cursor, the maximum makes the width 0 instead of
        // negative.
        const double width = std::max(cursor, gapEnd) - cursor;
        if (width >= minimumGapWidth)
            gaps.push_back(OCRGeometry::integral(QRectF(cursor, line.top(), width, line.height())));
        // A formula that ends before the cursor leaves it in place, and one that runs past the
        // line stops it at the line's right edge.
        cursor = std::max(cursor, std::min(box.right() - gapReachIntoFormula, line.right()));
        if (cursor >= line.right())
            break;
    }
    if (line.right() - cursor >= minimumGapWidth)
        gaps.push_back(OCRGeometry::integral(QRectF(cursor, line.top(), line.right() - cursor, line.height())));
    return gaps;
}

QRectF LocalMixedOCRService::clampedIntegralRect(const QRectF& rect, double width, double height)
{
    // Clamping comes first. The callers pass whole image sizes, so rounding outwards afterwards
    // cannot leave the image.
    return OCRGeometry::integral(OCRGeometry::clamped(rect, width, height));
}

// Used for text gaps as well as formulas, so a gap that cannot be cropped also reports a
// LocalMathOCRError.
OCRResult<QImage> LocalMixedOCRService::cropImage(const QImage& image, const QRectF& rect)
{
    if (image.isNull())
        return LocalMathOCRError::invalidImage;
    const QRectF area = clampedIntegralRect(OCRGeometry::integral(rect), image.width(), image.height());
    // Must come before the copy: QImage::copy takes a null rectangle to mean the whole image.
    if (area.width() < 1 || area.height() < 1)
        return LocalMathOCRError::invalidImage;
    const QImage crop = image.copy(area.toRect());
    if (crop.isNull())
        return LocalMathOCRError::invalidImage;
    return crop;
}

std::vector<OCRLine> LocalMixedOCRService::groupIntoLines(std::vector<OCRSegment> segments)
{
    // Tops within the tolerance count as level and are ordered by their left edges: heights 20 and
    // 40 give 14, so tops 100 and 110 are level. This is not transitive: with heights of 10, tops
    // 0 and 3 are level and so are 3 and 6, but 0 and 6 are not. std::stable_sort requires a
    // consistent ordering and must not be given this comparison.
    stableInsertionSort(segments, [](const OCRSegment& a, const OCRSegment& b) {
        const QRectF& ra = a.boundingBox;
        const QRectF& rb = b.boundingBox;
        const double tolerance = segmentOrderTolerance * std::max(ra.height(), rb.height());
        if (std::abs(ra.top() - rb.top()) <= tolerance)
            return ra.left() < rb.left();
        return ra.top() < rb.top();
    });

    std::vector<OCRLine> lines;
    for (auto& segment : segments) {
        const QRectF& s = segment.boundingBox;
        // Takes the first line that fits, not the best one. A line's box grows with each segment,
        // so a tall formula widens the range in which later segments join.
        auto line = std::find_if(lines.begin(), lines.end(), [&](const OCRLine& candidate) {
            const QRectF& l = candidate.boundingBox;
            const double ov = std::max(0.0, verticalOverlap(l, s));
            // The lower bound of 1 avoids a division by zero for boxes without height.
            if (ov / std::max(1.0, std::min(l.height(), s.height())) >= lineMergeOverlapRatio)
                return true;
            return std::abs(midY(l) - midY(s)) <= centreTolerance * std::max(l.height(), s.height());
        });
        if (line == lines.end()) {
            OCRLine fresh;
            fresh.segments.push_back(std::move(segment));
            fresh.recomputeBoundingBox();
            lines.push_back(std::move(fresh));
        } else {
            line->segments.push_back(std::move(segment));
            line->recomputeBoundingBox();
        }
    }
    // Lines were created in segment order, and a segment that joined later may have raised a
    // line's top, so they are sorted again.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const OCRLine& a, const OCRLine& b) { return a.boundingBox.top() < b.boundingBox.top(); });
    return lines;
}

QString LocalMixedOCRService::lineText(const OCRLine& line)
{
    // Segments joined in page order, where a slightly higher one may come before its left
    // neighbour; within a line only the left edge counts.
    std::vector<OCRSegment> segments = line.segments;
    std::stable_sort(segments.begin(), segments.end(), [](const OCRSegment& a, const OCRSegment& b) {
        return a.boundingBox.left() < b.boundingBox.left();
    });
    // Only a display formula alone on its line gets delimiters on lines of their own; beside other
    // segments it stays in the line as $$...$$.
    if (segments.size() == 1 && segments.front().isDisplayFormula())
        return QStringLiteral("$$\n") + segments.front().text + QStringLiteral("\n$$");

    QString result;
    bool endsWithFormula = false;
    for (const auto& segment : segments) {
        const QString piece = pieceText(segment);
        if (!result.isEmpty() && !joinsWithoutSpace(result, endsWithFormula, segment, piece))
            result += QLatin1Char(' ');
        result += piece;
        // Remembered separately because the last character alone does not show whether a formula
        // ended there.
        endsWithFormula = segment.kind == OCRSegment::Kind::formula;
    }
    return result.trimmed();
}

QString LocalMixedOCRService::pageText(const std::vector<OCRLine>& lines)
{
    QStringList texts;
    for (const auto& line : lines) {
        const QString text = lineText(line);
        // Skipping empty lines keeps blank lines out of the joined text.
        if (!text.isEmpty())
            texts << text;
    }
    return texts.join(QLatin1Char('\n'));
}

OCRResult<void> LocalMixedOCRService::validate()
{
    return runChecksConcurrently({
        [] { return LocalTextOCRService::shared().validate(); },
        []() -> OCRResult<void> {
            // Loading is the check: the pipeline itself is dropped here and only its error is
            // passed on.
            auto pipeline = LocalFormulaDetectorService::shared().preparedPipeline();
            if (!pipeline)
                return pipeline.error();
            return {};
        },
        []() -> OCRResult<void> {
            auto result = LocalMathOCRService::shared().validate();
            if (!result)
                return result.error();
            return {};
        },
    });
}

OCRResult<void> LocalMixedOCRService::runChecksConcurrently(const std::vector<std::function<OCRResult<void>()>>& checks)
{
    // Nothing in the checks looks for cancellation, so every check runs to its end; the first
    // failure to arrive is the one reported.
    std::mutex mutex;
    std::optional<OCRError> firstError;
    std::vector<std::thread> threads;
    threads.reserve(checks.size());
    for (const auto& check : checks) {
        // `check` refers to the caller's vector, not to a copy; this holds because all threads are
        // joined before the function returns.
        threads.emplace_back([&mutex, &firstError, &check] {
            const OCRResult<void> result = check();
            if (result)
                return;
            // Taken only after the check has finished, so slow checks do not hold each other up.
            std::lock_guard guard(mutex);
            if (!firstError)
                firstError = result.error();
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Read without the lock, since the joins above have ended every writer. An empty list of
    // checks counts as success.
    if (firstError)
        return *firstError;
    return {};
}
