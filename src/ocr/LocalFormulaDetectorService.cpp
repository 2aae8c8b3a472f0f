/*
 * Turns an image into formula boxes in three stages: the image is fitted into a grey canvas and
 * laid out as colour planes, the model runs on it, and its raw candidates are filtered, mapped
 * back to image pixels and sorted. DetectorInput carries the scale and margins from the first
 * stage to the last, so decoding needs the same input that was fed to the model. The cached
 * session is guarded by lock_, but detection works on its own copy of the pipeline and holds no
 * lock while the model runs. A notice of changed models clears the cache, and the next call loads
 * again.
 */
#include "ocr/LocalFormulaDetectorService.h"

#include "ocr/MathOCRModelManager.h"
#include "ocr/OCRGeometry.h"
#include "ocr/OnnxRuntime.h"
#include "ocr/StableInsertionSort.h"
#include "platform/NotificationCenter.h"

#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Intersection over union, from 0 for boxes apart to 1 for equal boxes. Two 10 x 10 boxes sharing
// a 5 x 10 strip give 50 / 150, about 0.33. Two boxes without area would divide by zero, so they
// count as not overlapping.
double overlap(const QRectF& a, const QRectF& b)
{
    const double common = OCRGeometry::intersectionArea(a, b);
    const double unionArea = a.width() * a.height() + b.width() * b.height() - common;
    if (unionArea <= 0.0)
        return 0.0;
    return common / unionArea;
}

// One axis of a decoded box cut to the image [0, limit]: its start and length. A start that is
// negative or not a number becomes 0; a span that ends before it starts has no length.
std::pair<double, double> clampedSpan(double from, double to, double limit)
{
    // With a limit of 100, the span from -5 to 20 becomes start 0 and length 20, and the span from
    // 110 to 130 becomes start 100 and length 0.
    double start = from < limit ? from : limit;
    if (!(start >= 0))
        start = 0;
    const double end = to < limit ? to : limit;
    const double length = end - start;
    return {start, length >= 0 ? length : 0.0};
}

}  // namespace

QString rawValue(FormulaSegmentType type)
{
    return type == FormulaSegmentType::embedding ? QStringLiteral("embedding") : QStringLiteral("isolated");
}

// The inverse of rawValue. The match is exact, including case, and other text gives no value.
std::optional<FormulaSegmentType> formulaSegmentTypeFromRawValue(const QString& raw)
{
    if (raw == QLatin1String("embedding"))
        return FormulaSegmentType::embedding;
    if (raw == QLatin1String("isolated"))
        return FormulaSegmentType::isolated;
    return std::nullopt;
}

QString errorDomain(LocalFormulaDetectionError) { return QStringLiteral("LocalFormulaDetectionError"); }

QString localizedDescription(LocalFormulaDetectionError error)
{
    switch (error) {
    case LocalFormulaDetectionError::modelNotAvailable:
        return QStringLiteral("The local formula detector is not available.");
    case LocalFormulaDetectionError::invalidImage:
        return QStringLiteral("The selected image could not be prepared for local formula detection.");
    case LocalFormulaDetectionError::inferenceFailed:
        return QStringLiteral("The formula detector did not return a valid result.");
    }
    return {};
}

LocalFormulaDetectorService& LocalFormulaDetectorService::shared()
{
    // Created on first use and never deleted, so the cached session is not torn down while static
    // objects are being destroyed at exit.
    static auto* instance = new LocalFormulaDetectorService;
    return *instance;
}

LocalFormulaDetectorService::LocalFormulaDetectorService()
{
    NotificationCenter::shared().addObserver(QString::fromLatin1(NotificationName::mathOCRModelAvailabilityDidChange),
                                             this, [this](const Notification&) { invalidateCachedPipeline(); });
}

LocalFormulaDetectorService::~LocalFormulaDetectorService()
{
    // The observer's callback captures this, so it has to be unregistered before the object goes
    // away.
    NotificationCenter::shared().removeObservers(this);
}

OCRResult<LocalFormulaDetectorService::PreparedPipeline> LocalFormulaDetectorService::preparedPipeline()
{
    // Checked before the cache so that a removed model fails even while a session is loaded.
    const auto modelURL = MathOCRModelManager::shared().detectorModelURL();
    if (!modelURL)
        return LocalFormulaDetectionError::modelNotAvailable;

    // Held through the whole load: callers arriving meanwhile wait and then reuse the result.
    std::lock_guard guard(lock_);
    if (preparedPipeline_ && preparedPipeline_->modelURL == *modelURL)
        return *preparedPipeline_;
    // Dropped before the new load, so a failed load leaves the cache empty instead of holding a
    // session for another model file.
    preparedPipeline_.reset();

    return OnnxRuntime::guarded([&]() -> OCRResult<PreparedPipeline> {
        auto env = OnnxRuntime::makeEnvironment();
        const Ort::SessionOptions options = OnnxRuntime::makeSessionOptions();
        auto session = OnnxRuntime::makeSession(*env, *modelURL, options);
        // Stored only once the session exists, so if loading throws, the next call tries again.
        // The environment is kept beside the session because a session must not outlive its
        // environment.
        preparedPipeline_ = PreparedPipeline{*modelURL, std::move(env), std::move(session)};
        return *preparedPipeline_;
    });
}

void LocalFormulaDetectorService::invalidateCachedPipeline()
{
    // Waits for a load in progress, since the loader holds the same lock. Detections already
    // running keep their own shared pointers to the session, so clearing the cache does not end it
    // under them.
    std::lock_guard guard(lock_);
    preparedPipeline_.reset();
}

OCRResult<std::vector<DetectedFormulaBox>> LocalFormulaDetectorService::detect(const QByteArray& imageData)
{
    return detect(QImage::fromData(imageData));
}

OCRResult<std::vector<DetectedFormulaBox>> LocalFormulaDetectorService::detect(const QImage& image)
{
    // Comes before the image is prepared, so a missing model is reported even when the image is
    // unreadable too.
    auto pipeline = preparedPipeline();
    if (!pipeline)
        return pipeline.error();
    auto input = makeDetectorInput(image, inputSide, inputSide);
    if (!input)
        return input.error();
    return run(*pipeline, *input);
}

OCRResult<std::vector<DetectedFormulaBox>> LocalFormulaDetectorService::run(const PreparedPipeline& pipeline,
                                                                             const DetectorInput& input)
{
    static const char* const inputName = "images";
    static const char* const outputName = "output0";

    return OnnxRuntime::guarded([&]() -> OCRResult<std::vector<DetectedFormulaBox>> {
        // A model without the expected output is a bad model, not a runtime failure.
        if (!OnnxRuntime::hasOutput(*pipeline.session, outputName))
            return LocalFormulaDetectionError::inferenceFailed;

        // Batch, channels, height, width: the order in which makeDetectorInput lays out the
        // planes, with height before width.
        const std::array<int64_t, 4> shape{1, 3, int64_t(input.targetSize.height()),
                                           int64_t(input.targetSize.width())};
        // The tensor refers to the caller's buffer without copying it, so input must stay alive
        // until Run returns. The cast is there because the call takes a non-const pointer even for
        // input data.
        auto tensor = Ort::Value::CreateTensor<float>(OnnxRuntime::cpuMemory(), const_cast<float*>(input.tensor.data()),
                                                      input.tensor.size(), shape.data(), shape.size());
        auto outputs = pipeline.session->Run(Ort::RunOptions{nullptr}, &inputName, &tensor, 1, &outputName, 1);
        if (outputs.empty() || !outputs.front().IsTensor())
            return LocalFormulaDetectionError::inferenceFailed;

        const Ort::Value& output = outputs.front();
        std::vector<float> values(output.GetTensorSizeInBytes() / sizeof(float));
        if (!values.empty())
            std::memcpy(values.data(), output.GetTensorRawData(), values.size() * sizeof(float));
        return decodeDetections(values, input, scoreThreshold, iouThreshold);
    });
}

OCRResult<DetectorInput> LocalFormulaDetectorService::makeDetectorInput(const QByteArray& imageData, int targetWidth,
                                                                        int targetHeight)
{
    return makeDetectorInput(QImage::fromData(imageData), targetWidth, targetHeight);
}

OCRResult<DetectorInput> LocalFormulaDetectorService::makeDetectorInput(const QImage& image, int targetWidth,
                                                                        int targetHeight)
{
    if (image.isNull() || targetWidth <= 0 || targetHeight <= 0)
        return LocalFormulaDetectionError::invalidImage;

    const double W = image.width();
    const double H = image.height();
    // The smaller ratio makes the whole image fit without distortion. An image of 1536 x 768 on a
    // 768 x 768 canvas gets scale 0.5, a drawn size of 768 x 384, and margins of 0 at the sides
    // and 192 above and below.
    const double scale = std::min(targetWidth / W, targetHeight / H);
    // At least one pixel is drawn: a 2000 x 1 image scales to a height of 0.384, which would round
    // to nothing.
    const double newW = std::max(1.0, std::round(scale * W));
    const double newH = std::max(1.0, std::round(scale * H));
    const double padX = (targetWidth - newW) / 2.0;
    const double padY = (targetHeight - newH) / 2.0;

    // The grey of the letterbox margins (114/255) also shows through transparent pixels.
    QImage canvas(targetWidth, targetHeight, QImage::Format_RGBA8888_Premultiplied);
    if (canvas.isNull())
        return LocalFormulaDetectionError::invalidImage;
    canvas.fill(QColor(114, 114, 114, 255));
    {
        // The inner scope ends the painter before the pixels of the canvas are read.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRectF(padX, padY, newW, newH), image);
    }

    DetectorInput input;
    const std::size_t plane = std::size_t(targetWidth) * std::size_t(targetHeight);
    input.tensor.resize(3 * plane);
    for (int y = 0; y < targetHeight; ++y) {
        const uchar* row = canvas.constScanLine(y);
        const std::size_t rowStart = std::size_t(y) * std::size_t(targetWidth);
        for (int x = 0; x < targetWidth; ++x) {
            const uchar* pixel = row + 4 * x;
            // This format stores bytes as R, G, B, A on any platform, so c selects both the byte
            // and its plane. The fourth byte is left out, as the canvas is opaque.
            for (int c = 0; c < 3; ++c)
                input.tensor[c * plane + rowStart + x] = float(pixel[c]) / 255.0f;
        }
    }
    input.targetSize = QSizeF(targetWidth, targetHeight);
    input.scale = scale;
    input.padX = padX;
    input.padY = padY;
    input.originalSize = QSizeF(W, H);
    return input;
}

OCRResult<std::vector<DetectedFormulaBox>> LocalFormulaDetectorService::decodeDetections(std::span<const float> output,
                                                                                         const DetectorInput& input,
                                                                                         float scoreThreshold,
                                                                                         double iouThreshold)
{
    // Six values belong to a candidate, so another length cannot be split up. An empty output
    // passes and gives an empty list.
    if (output.size() % 6 != 0)
        return LocalFormulaDetectionError::inferenceFailed;
    const std::size_t n = output.size() / 6;
    const double W = input.originalSize.width();
    const double H = input.originalSize.height();

    // Channel-major: centre x, centre y, width, height, score of class 0, score of class 1.
    std::vector<DetectedFormulaBox> boxes;
    for (std::size_t i = 0; i < n; ++i) {
        // Values are grouped by channel, not by candidate. With n = 2, indices 8 and 9 hold the
        // scores of class 0 and indices 10 and 11 those of class 1.
        const float s0 = output[4 * n + i];
        const float s1 = output[5 * n + i];
        const float score = std::max(s0, s1);
        // The negated test also drops a score that is NaN, which a plain "less than" would let
        // through.
        if (!(score >= scoreThreshold))
            continue;
        // Equal scores count as embedding.
        const FormulaSegmentType type = s0 >= s1 ? FormulaSegmentType::embedding : FormulaSegmentType::isolated;

        const double cx = output[i];
        const double cy = output[n + i];
        const double w = output[2 * n + i];
        const double h = output[3 * n + i];
        // Undoes the letterbox: take off the margin, then divide by the scale. With a scale of 0.5
        // and padY 192, a centre y of 384 and a height of 40 give the edges (364 - 192) / 0.5 =
        // 344 and (404 - 192) / 0.5 = 424.
        const double x1 = (cx - w / 2 - input.padX) / input.scale;
        const double y1 = (cy - h / 2 - input.padY) / input.scale;
        const double x2 = (cx + w / 2 - input.padX) / input.scale;
        const double y2 = (cy + h / 2 - input.padY) / input.scale;

        const auto [left, width] = clampedSpan(x1, x2, W);
        const auto [top, height] = clampedSpan(y1, y2, H);

        const QRectF rect = OCRGeometry::integral(QRectF(left, top, width, height));
        // Measured after the cut to the image, so a large box with just a sliver inside is dropped
        // as well.
        if (rect.width() < 4 || rect.height() < 4)
            continue;
        boxes.push_back({type, rect, score});
    }

    // Suppression puts the boxes in score order, so the sort into reading order has to come last.
    auto kept = nonMaximumSuppression(std::move(boxes), iouThreshold);
    sortIntoReadingOrder(kept);
    return kept;
}

// Greedy suppression: boxes are visited from the best score down, and one is kept unless it
// overlaps an already kept box by more than the threshold. A suppressed box suppresses nothing
// itself, and an overlap equal to the threshold is allowed. The type is not compared, so an
// embedding and an isolated box at the same place compete. Equal scores keep their incoming order.
std::vector<DetectedFormulaBox> LocalFormulaDetectorService::nonMaximumSuppression(
    std::vector<DetectedFormulaBox> boxes, double iouThreshold)
{
    // Scores are plain numbers (never NaN here: NaN never passes the threshold), so this is a
    // strict weak order.
    std::stable_sort(boxes.begin(), boxes.end(),
                     [](const DetectedFormulaBox& a, const DetectedFormulaBox& b) { return a.score > b.score; });
    std::vector<DetectedFormulaBox> kept;
    for (const auto& box : boxes) {
        const bool suppressed = std::any_of(kept.begin(), kept.end(), [&](const DetectedFormulaBox& k) {
            return overlap(box.boundingBox, k.boundingBox) > iouThreshold;
        });
        if (!suppressed)
            kept.push_back(box);
    }
    return kept;
}

void LocalFormulaDetectorService::sortIntoReadingOrder(std::vector<DetectedFormulaBox>& boxes)
{
    // Tops within 4 pixels count as one line, which makes this comparison intransitive. Boxes at
    // (left 20, top 0), (10, 3) and (0, 6) form a cycle: the second goes before the first, the
    // third before the second, yet the first before the third. std::sort requires a strict weak
    // order, so it must not be used with this comparison.
    stableInsertionSort(boxes, [](const DetectedFormulaBox& a, const DetectedFormulaBox& b) {
        const QRectF& ra = a.boundingBox;
        const QRectF& rb = b.boundingBox;
        if (std::abs(ra.top() - rb.top()) <= 4.0)
            return ra.left() < rb.left();
        return ra.top() < rb.top();
    });
}
