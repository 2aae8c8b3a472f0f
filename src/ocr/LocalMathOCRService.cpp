#include "ocr/LocalMathOCRService.h"

#include "ocr/MathOCRModelManager.h"
#include "ocr/OnnxRuntime.h"
#include "platform/NotificationCenter.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QPainter>

#include <array>
#include <cmath>
#include <limits>

namespace {

constexpr const char* kPixelValues = "pixel_values";
constexpr const char* kLastHiddenState = "last_hidden_state";
constexpr const char* kInputIDs = "input_ids";
constexpr const char* kEncoderHiddenStates = "encoder_hidden_states";
constexpr const char* kLogits = "logits";

// (b / 255 - 0.5) x 2 in single precision, for every byte value.
const std::array<float, 256>& normalisedBytes()
{
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int b = 0; b < 256; ++b)
            t[std::size_t(b)] = (float(b) / 255.0f - 0.5f) * 2.0f;
        return t;
    }();
    return table;
}

// Decoded as the platform shows it: an orientation recorded in the file is applied.
QImage decodeImage(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return reader.read();
}

}  // namespace

LocalMathOCRService& LocalMathOCRService::shared()
{
    static LocalMathOCRService* instance = new LocalMathOCRService;
    return *instance;
}

LocalMathOCRService::LocalMathOCRService()
{
    // Posted on whichever thread installed or removed the models.
    NotificationCenter::shared().addObserver(QString::fromLatin1(NotificationName::mathOCRModelAvailabilityDidChange),
                                             nullptr, [this](const Notification&) { invalidateCachedPipeline(); });
}

void LocalMathOCRService::invalidateCachedPipeline()
{
    std::lock_guard guard(lock_);
    preparedPipeline_.reset();
}

OCRResult<PreparedPipeline> LocalMathOCRService::preparedPipeline()
{
    // Checked before the cache, so removed files fail even while a pipeline is cached.
    const LocalMathOCRModelAvailability availability = MathOCRModelManager::shared().modelAvailability();
    if (!availability.isDownloaded())
        return LocalMathOCRError::modelNotAvailable;
    const QString directory = availability.directory();

    std::lock_guard guard(lock_);
    if (preparedPipeline_ && preparedPipeline_->modelDirectory == directory)
        return *preparedPipeline_;

    return OnnxRuntime::guarded([&]() -> OCRResult<PreparedPipeline> {
        auto env = OnnxRuntime::makeEnvironment();
        const Ort::SessionOptions options = OnnxRuntime::makeSessionOptions();
        auto encoder = OnnxRuntime::makeSession(
            *env, directory + QLatin1Char('/') + QLatin1String(MathOCRModelFiles::encoderFile), options);
        auto decoder = OnnxRuntime::makeSession(
            *env, directory + QLatin1Char('/') + QLatin1String(MathOCRModelFiles::decoderFile), options);
        auto tokenizer = ByteLevelBPETokenizer::load(directory);
        if (!tokenizer)
            return tokenizer.error();
        preparedPipeline_ = PreparedPipeline{directory, std::move(env), std::move(encoder), std::move(decoder),
                                             std::move(tokenizer).value()};
        return *preparedPipeline_;
    });
}

OCRResult<std::vector<float>> LocalMathOCRService::makePixelValues(const QByteArray& imageData)
{
    return makePixelValues(decodeImage(imageData));
}

OCRResult<std::vector<float>> LocalMathOCRService::makePixelValues(const QImage& image)
{
    if (image.isNull())
        return LocalMathOCRError::invalidImage;
    QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (source.colorSpace().isValid() && source.colorSpace() != QColorSpace(QColorSpace::SRgb))
        source.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    // Stretched to the square (no aspect ratio kept) with area-averaging smooth scaling.
    const QImage scaled = source.scaled(inputSize, inputSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    QImage canvas(inputSize, inputSize, QImage::Format_RGBA8888_Premultiplied);
    if (canvas.isNull() || scaled.isNull())
        return LocalMathOCRError::invalidImage;
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, inputSize, inputSize), scaled);
    }

    const auto& norm = normalisedBytes();
    constexpr std::size_t plane = std::size_t(inputSize) * inputSize;
    std::vector<float> values(3 * plane);
    float* red = values.data();
    float* green = red + plane;
    float* blue = green + plane;
    for (int y = 0; y < inputSize; ++y) {
        const uchar* row = canvas.constScanLine(y);  // R, G, B, A bytes
        const std::size_t base = std::size_t(y) * inputSize;
        for (int x = 0; x < inputSize; ++x) {
            red[base + x] = norm[row[4 * x]];
            green[base + x] = norm[row[4 * x + 1]];
            blue[base + x] = norm[row[4 * x + 2]];
        }
    }
    return values;
}

std::int64_t LocalMathOCRService::nextTokenID(std::span<const float> logits, std::int64_t sequenceLength,
                                              int vocabularySize)
{
    const std::uint64_t position = sequenceLength <= 1 ? 0 : std::uint64_t(sequenceLength - 1);
    const std::uint64_t offset = position * std::uint64_t(vocabularySize);
    if (vocabularySize <= 0 || logits.size() < offset + std::uint64_t(vocabularySize))
        return endTokenID;
    const float* row = logits.data() + offset;
    float best = -std::numeric_limits<float>::infinity();
    std::int64_t index = 0;
    for (int i = 0; i < vocabularySize; ++i) {
        if (row[i] > best) {  // false for NaN, and for a later equal value
            best = row[i];
            index = i;
        }
    }
    return index;
}

OCRResult<QString> LocalMathOCRService::recognize(const QByteArray& imageData)
{
    auto pipeline = preparedPipeline();
    if (!pipeline)
        return pipeline.error();
    return recognize(*pipeline, decodeImage(imageData));
}

OCRResult<QString> LocalMathOCRService::recognize(const QImage& image)
{
    auto pipeline = preparedPipeline();
    if (!pipeline)
        return pipeline.error();
    return recognize(*pipeline, image);
}

OCRResult<QString> LocalMathOCRService::recognize(const PreparedPipeline& pipeline, const QImage& image)
{
    auto pixels = makePixelValues(image);
    if (!pixels)
        return pixels.error();

    return OnnxRuntime::guarded([&]() -> OCRResult<QString> {
        Ort::Session& encoder = *pipeline.encoderSession;
        Ort::Session& decoder = *pipeline.decoderSession;
        if (!OnnxRuntime::hasOutput(encoder, kLastHiddenState) || !OnnxRuntime::hasOutput(decoder, kLogits))
            return LocalMathOCRError::inferenceFailed;
        const Ort::MemoryInfo& memory = OnnxRuntime::cpuMemory();

        const std::array<std::int64_t, 4> pixelShape{1, 3, inputSize, inputSize};
        Ort::Value pixelTensor = Ort::Value::CreateTensor<float>(memory, pixels->data(), pixels->size(),
                                                                 pixelShape.data(), pixelShape.size());
        auto encoded = encoder.Run(Ort::RunOptions{nullptr}, &kPixelValues, &pixelTensor, 1, &kLastHiddenState, 1);
        if (encoded.size() != 1 || !encoded[0] || !encoded[0].IsTensor())
            return LocalMathOCRError::inferenceFailed;

        // Slot 1 keeps the encoder's output for every run; slot 0 gets the growing sequence.
        std::array<Ort::Value, 2> inputs{Ort::Value(nullptr), std::move(encoded[0])};
        const char* inputNames[] = {kInputIDs, kEncoderHiddenStates};
        std::vector<std::int64_t> ids{startTokenID};
        ids.reserve(std::size_t(maxDecoderRuns) + 1);
        for (int run = 0; run < maxDecoderRuns; ++run) {
            const std::array<std::int64_t, 2> idShape{1, std::int64_t(ids.size())};
            inputs[0] = Ort::Value::CreateTensor<std::int64_t>(memory, ids.data(), ids.size(), idShape.data(),
                                                               idShape.size());
            auto outputs = decoder.Run(Ort::RunOptions{nullptr}, inputNames, inputs.data(), inputs.size(), &kLogits, 1);
            if (outputs.size() != 1 || !outputs[0] || !outputs[0].IsTensor())
                return LocalMathOCRError::inferenceFailed;
            const auto info = outputs[0].GetTensorTypeAndShapeInfo();
            if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
                return LocalMathOCRError::inferenceFailed;
            const std::size_t count = info.GetElementCount();
            const std::span<const float> logits(outputs[0].GetTensorData<float>(), count);
            const std::int64_t next = nextTokenID(logits, std::int64_t(ids.size()), vocabularySize);
            if (next == endTokenID)
                break;
            ids.push_back(next);
        }

        const QString text = pipeline.tokenizer.decode(std::span<const std::int64_t>(ids).subspan(1)).trimmed();
        if (text.isEmpty())
            return LocalMathOCRError::emptyRecognition;
        return text;
    });
}

OCRResult<LocalMathOCRValidationResult> LocalMathOCRService::validate()
{
    auto pipeline = preparedPipeline();
    if (!pipeline)
        return pipeline.error();
    QString version = OnnxRuntime::version();
    if (version.isEmpty())
        version = QStringLiteral("Unknown");
    return LocalMathOCRValidationResult{MathOCRModelManager::shared().modelAvailability(), version};
}
