#pragma once

#include "ocr/ByteLevelBPETokenizer.h"
#include "ocr/LocalMathOCRError.h"
#include "ocr/LocalMathOCRValidationResult.h"
#include "ocr/OCRError.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace Ort {
struct Env;
struct Session;
}  // namespace Ort

// The loaded formula recogniser. Copies share the runtime environment and sessions, which live as
// long as any copy, so a recognition that holds one keeps running after the cache drops it.
struct PreparedPipeline {
    QString modelDirectory;
    std::shared_ptr<Ort::Env> env;
    std::shared_ptr<Ort::Session> encoderSession;
    std::shared_ptr<Ort::Session> decoderSession;
    ByteLevelBPETokenizer tokenizer;
};

// Formula image -> LaTeX on the device: the image is stretched to 384 x 384 and normalised, the
// encoder turns it into hidden states, and the decoder is run greedily, one token per run, until
// the end token or 1024 tokens. The loaded pipeline is built once under a lock and dropped when
// "mathOCRModelAvailabilityDidChange" is posted. Safe to use from several threads at once.
class LocalMathOCRService {
public:
    static constexpr int inputSize = 384;
    static constexpr int vocabularySize = 1868;
    static constexpr std::int64_t startTokenID = 1;
    static constexpr std::int64_t endTokenID = 2;
    static constexpr int maxDecoderRuns = 1024;

    static LocalMathOCRService& shared();

    // Blocks for the whole recognition; call it off the main thread. Errors: a LocalMathOCRError,
    // or an onnxruntime, file or JSON error passed on unchanged.
    OCRResult<QString> recognize(const QByteArray& imageData);
    OCRResult<QString> recognize(const QImage& image);
    // The same on a pipeline the caller already holds.
    static OCRResult<QString> recognize(const PreparedPipeline& pipeline, const QImage& image);

    // The cached pipeline when it was loaded from the current recogniser folder, else a new one,
    // which is cached. Fails with modelNotAvailable whenever the files are missing.
    OCRResult<PreparedPipeline> preparedPipeline();
    void invalidateCachedPipeline();

    // Proves that the recogniser loads: prepares (and keeps) its pipeline, then reports where its
    // files are and onnxruntime's version. Blocks; call it off the main thread.
    OCRResult<LocalMathOCRValidationResult> validate();

    // 3 x 384 x 384 planar floats (red, green, blue), (b / 255 - 0.5) x 2 of the premultiplied
    // bytes of the image stretched onto a white square.
    static OCRResult<std::vector<float>> makePixelValues(const QByteArray& imageData);
    static OCRResult<std::vector<float>> makePixelValues(const QImage& image);

    // Greedy choice at the last position of logits laid out [1, sequenceLength, vocabularySize]:
    // the first greatest value (NaN never wins; 0 when nothing beats -infinity); the end token
    // when the data is too short.
    static std::int64_t nextTokenID(std::span<const float> logits, std::int64_t sequenceLength, int vocabularySize);

private:
    LocalMathOCRService();

    std::mutex lock_;
    std::optional<PreparedPipeline> preparedPipeline_;
};
