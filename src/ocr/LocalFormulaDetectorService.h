#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "ocr/OCRError.h"

#include <onnxruntime_cxx_api.h>

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>


// Class of a detected formula: inline (set inside a line of text) or display (on its own line).
enum class FormulaSegmentType { embedding, isolated };

QString rawValue(FormulaSegmentType type);
std::optional<FormulaSegmentType> formulaSegmentTypeFromRawValue(const QString& raw);

// One formula region, in pixels of the decoded image (origin top-left, whole-number edges).
struct DetectedFormulaBox {
    FormulaSegmentType type = FormulaSegmentType::embedding;
    QRectF boundingBox;
    float score = 0.0f;

    bool operator==(const DetectedFormulaBox&) const = default;
};

// The detector's own failures; errors of onnxruntime are passed on unchanged.
enum class LocalFormulaDetectionError { modelNotAvailable, invalidImage, inferenceFailed };

QString errorDomain(LocalFormulaDetectionError);
QString localizedDescription(LocalFormulaDetectionError error);

// The letterboxed model input and the mapping back to image pixels.
struct DetectorInput {
    std::vector<float> tensor;  // 3 planes (R, G, B) of targetSize, values byte / 255
    QSizeF targetSize;
    double scale = 1.0;
    double padX = 0.0;
    double padY = 0.0;
    QSizeF originalSize;
};

// Finds the formulas of an image with the formula detection model (onnxruntime), in reading
// order. The loaded model is cached and dropped when the installed models change. All work runs
// on the calling thread; call it from a worker thread.
class LocalFormulaDetectorService : public QObject {
public:
    struct PreparedPipeline {
        QString modelURL;
        std::shared_ptr<Ort::Env> env;
        std::shared_ptr<Ort::Session> session;
    };

    static LocalFormulaDetectorService& shared();
    ~LocalFormulaDetectorService() override;

    // The cached pipeline when it was loaded from the current model file, else a new one.
    // Fails with modelNotAvailable whenever the model file is missing, or with the runtime's error.
    OCRResult<PreparedPipeline> preparedPipeline();

    // Fails with a LocalFormulaDetectionError or the runtime's error.
    OCRResult<std::vector<DetectedFormulaBox>> detect(const QByteArray& imageData);
    // The same on an image the caller has already decoded.
    OCRResult<std::vector<DetectedFormulaBox>> detect(const QImage& image);

    void invalidateCachedPipeline();

    // The steps of detection, kept apart so each can be checked on its own.
    static constexpr int inputSide = 768;
    static constexpr float scoreThreshold = 0.25f;
    static constexpr double iouThreshold = 0.45;

    static OCRResult<DetectorInput> makeDetectorInput(const QByteArray& imageData, int targetWidth, int targetHeight);
    static OCRResult<DetectorInput> makeDetectorInput(const QImage& image, int targetWidth, int targetHeight);
    // Threshold, mapping back to the image, size filter, suppression and reading order.
    static OCRResult<std::vector<DetectedFormulaBox>> decodeDetections(std::span<const float> output,
                                                                       const DetectorInput& input, float scoreThreshold,
                                                                       double iouThreshold);
    static std::vector<DetectedFormulaBox> nonMaximumSuppression(std::vector<DetectedFormulaBox> boxes,
                                                                 double iouThreshold);
    static void sortIntoReadingOrder(std::vector<DetectedFormulaBox>& boxes);

private:
    LocalFormulaDetectorService();
    static OCRResult<std::vector<DetectedFormulaBox>> run(const PreparedPipeline& pipeline, const DetectorInput& input);

    std::mutex lock_;
    std::optional<PreparedPipeline> preparedPipeline_;
};
