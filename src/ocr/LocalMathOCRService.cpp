/*
 * Reads a formula from an image with an encoder and a decoder model. The image becomes a square of
 * normalised colour planes, the encoder runs once on it, and the decoder then runs repeatedly,
 * adding one token per run, until it yields the end token or reaches the run limit. The tokenizer
 * turns the collected ids into text. Sessions and tokenizer form one cached pipeline, guarded by
 * lock_ and dropped when the installed models change. Recognition works on a copy fetched at its
 * start and does not hold the lock while the models run.
 */
#include "ocr/LocalMathOCRService.h"

#include "ocr/MathOCRModelManager.h"
#include "ocr/OnnxRuntime.h"
#include "platform/AppQuit.h"
#include "platform/NotificationCenter.h"
#include "platform/PngDecoder.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr const char* kPixelValues = "pixel_values";
constexpr const char* kLastHiddenState = "last_hidden_state";
constexpr const char* kInputIDs = "input_ids";
constexpr const char* kEncoderHiddenStates = "encoder_hidden_states";
constexpr const char* kLogits = "logits";

// (b / 255 - 0.5) x 2 in single precision, for every byte value.
const std::array<float, 256>& normalisedBytes()
{
    // Built once, on first use. Byte 0 maps to -1 and byte 255 to 1.
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int b = 0; b < 256; ++b)
            t[std::size_t(b)] = (float(b) / 255.0f - 0.5f) * 2.0f;
        return t;
    }();
    return table;
}

// Decoded as the platform shows it: an orientation recorded in the file is applied. The usual
// kind of PNG takes the quick way, to the same pixels.
QImage decodeImage(const QByteArray& data)
{
    // A null result means the quick decoder did not handle the data, so the general reader gets
    // its turn.
    if (QImage png = decodePlainPNG(data); !png.isNull())
        return png;
    QBuffer buffer;
    buffer.setData(data);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // Data that cannot be read gives a null image, which makePixelValues turns into invalidImage.
    return reader.read();
}

}  // namespace

LocalMathOCRService& LocalMathOCRService::shared()
{
    // Never deleted. The observer registered in the constructor captures this and is not removed,
    // so it relies on the instance living until the process ends.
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
    // The loader holds this lock too, so clearing waits for a load in progress and then discards
    // its result. A recognition under way keeps the copy of the pipeline it was given.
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

    // Held through the whole load, so callers arriving meanwhile wait and then reuse the pipeline
    // instead of loading the models again.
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
        // Assigned only when both sessions and the tokenizer have loaded. After a failure an older
        // pipeline may remain, but the directory comparison above keeps it from being returned for
        // a different directory.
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
    // Premultiplied before scaling, so the hidden colour of transparent pixels does not bleed into
    // their neighbours when they are averaged.
    QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // An image without a colour space is taken as it is; one with another valid space is
    // converted, so equal colours give equal model input.
    if (source.colorSpace().isValid() && source.colorSpace() != QColorSpace(QColorSpace::SRgb))
        source.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    // Stretched to the square (no aspect ratio kept) with area-averaging smooth scaling.
    const QImage scaled = source.scaled(inputSize, inputSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    if (scaled.isNull())
        return LocalMathOCRError::invalidImage;
    // Drawn over white: a premultiplied channel c with alpha a becomes c + 255 - a (at most 255).
    const QImage opaque = scaled.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const auto& norm = normalisedBytes();
    constexpr std::size_t plane = std::size_t(inputSize) * inputSize;
    std::vector<float> values(3 * plane);
    // Three consecutive planes in one buffer, matching the tensor shape 1, 3, height, width that
    // recognize declares.
    float* red = values.data();
    float* green = red + plane;
    float* blue = green + plane;
    for (int y = 0; y < inputSize; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(opaque.constScanLine(y));
        const std::size_t base = std::size_t(y) * inputSize;
        int x = 0;
#if defined(__SSE2__)
        // Four pixels at a time; the same single-precision steps as the table's.
        const __m128i byteMask = _mm_set1_epi32(0xFF);
        const __m128 scale = _mm_set1_ps(255.0f);
        const __m128 half = _mm_set1_ps(0.5f);
        const __m128 two = _mm_set1_ps(2.0f);
        const auto normalised = [&](__m128i bytes) {
            return _mm_mul_ps(_mm_sub_ps(_mm_div_ps(_mm_cvtepi32_ps(bytes), scale), half), two);
        };
        for (; x + 4 <= inputSize; x += 4) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            // Copies the alpha value into all four bytes of its pixel: 0x80 becomes 0x8080 and
            // then 0x80808080, so that one byte-wise addition can serve all the channels.
            __m128i alpha = _mm_srli_epi32(p, 24);
            alpha = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 8));
            alpha = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16));
            // Inverting alpha gives 255 - a in each byte, and the saturating addition stops at
            // 255. A channel of 64 with alpha 128 becomes 64 + 127 = 191.
            const __m128i over = _mm_adds_epu8(p, _mm_andnot_si128(alpha, _mm_set1_epi32(-1)));
            // A pixel is 0xAARRGGBB as an integer, so red lies 16 bits up, green 8 and blue 0. The
            // mask removes the channels above.
            _mm_storeu_ps(red + base + x, normalised(_mm_and_si128(_mm_srli_epi32(over, 16), byteMask)));
            _mm_storeu_ps(green + base + x, normalised(_mm_and_si128(_mm_srli_epi32(over, 8), byteMask)));
            _mm_storeu_ps(blue + base + x, normalised(_mm_and_si128(over, byteMask)));
        }
#endif
        // Handles the pixels left over from the groups of four, or the whole row where SSE2 is not
        // available. It must give the same values as the vector code, or results would differ
        // between builds.
        for (; x < inputSize; ++x) {
            const QRgb p = row[x];
            const int white = 255 - qAlpha(p);
            red[base + x] = norm[std::size_t(std::min(qRed(p) + white, 255))];
            green[base + x] = norm[std::size_t(std::min(qGreen(p) + white, 255))];
            blue[base + x] = norm[std::size_t(std::min(qBlue(p) + white, 255))];
        }
    }
    return values;
}

std::int64_t LocalMathOCRService::nextTokenID(std::span<const float> logits, std::int64_t sequenceLength,
                                              int vocabularySize)
{
    // The logits hold one row of vocabularySize values per position, and the last row predicts the
    // next token. A length of 3 and a vocabulary of 10 select values 20 to 29, so at least 30 must
    // be present. Lengths of 1 or less use the first row.
    const std::uint64_t position = sequenceLength <= 1 ? 0 : std::uint64_t(sequenceLength - 1);
    const std::uint64_t offset = position * std::uint64_t(vocabularySize);
    // Too few values end the sequence instead of being read past the end. A vocabulary size that
    // is not positive is rejected first, before the offset worked out from it is used.
    if (vocabularySize <= 0 || logits.size() < offset + std::uint64_t(vocabularySize))
        return endTokenID;
    const float* row = logits.data() + offset;
    // A row in which nothing exceeds negative infinity, such as one full of NaN, gives token 0.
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
    // Fetched before the image is decoded, so a missing model is reported first, without spending
    // time on the picture.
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
    // Declared outside the guarded call because the pixel tensor refers to this buffer without
    // copying it; the buffer has to outlive the encoder run.
    auto pixels = makePixelValues(image);
    if (!pixels)
        return pixels.error();

    return OnnxRuntime::guarded([&]() -> OCRResult<QString> {
        Ort::Session& encoder = *pipeline.encoderSession;
        Ort::Session& decoder = *pipeline.decoderSession;
        // Both output names are checked before any inference, so an unsuitable model fails before
        // the costly encoder run.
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
        // The names must stay in the same order as the slots of inputs.
        const char* inputNames[] = {kInputIDs, kEncoderHiddenStates};
        std::vector<std::int64_t> ids{startTokenID};
        // Room for the start token and one token per run, so the sequence does not move in memory
        // as it grows.
        ids.reserve(std::size_t(maxDecoderRuns) + 1);
        for (int run = 0; run < maxDecoderRuns; ++run) {
            if (AppQuit::isUnderway())  // quitting: the formula is not wanted any more
                return LocalMathOCRError::inferenceFailed;
            const std::array<std::int64_t, 2> idShape{1, std::int64_t(ids.size())};
            // Made anew for each run, since both the length and the shape change. The decoder
            // receives the whole sequence each time, so later runs have more to process.
            inputs[0] = Ort::Value::CreateTensor<std::int64_t>(memory, ids.data(), ids.size(), idShape.data(),
                                                               idShape.size());
            auto outputs = decoder.Run(Ort::RunOptions{nullptr}, inputNames, inputs.data(), inputs.size(), &kLogits, 1);
            if (outputs.size() != 1 || !outputs[0] || !outputs[0].IsTensor())
                return LocalMathOCRError::inferenceFailed;
            const auto info = outputs[0].GetTensorTypeAndShapeInfo();
            // Checked before the data is read as float, because reading another element type that
            // way would misinterpret the values.
            if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
                return LocalMathOCRError::inferenceFailed;
            const std::size_t count = info.GetElementCount();
            // A view into memory owned by outputs, valid only within this pass of the loop.
            const std::span<const float> logits(outputs[0].GetTensorData<float>(), count);
            const std::int64_t next = nextTokenID(logits, std::int64_t(ids.size()), vocabularySize);
            // The end token is not stored, so it never reaches the tokenizer. Using up all the
            // runs without meeting it is no error: the tokens gathered so far are decoded.
            if (next == endTokenID)
                break;
            ids.push_back(next);
        }

        // Leaves out the start token, which is always the first element, so the subspan is valid
        // even if no token was added.
        const QString text = pipeline.tokenizer.decode(std::span<const std::int64_t>(ids).subspan(1)).trimmed();
        // Tested after trimming, so a result of nothing but whitespace also counts as empty.
        if (text.isEmpty())
            return LocalMathOCRError::emptyRecognition;
        return text;
    });
}

OCRResult<LocalMathOCRValidationResult> LocalMathOCRService::validate()
{
    // Loads the sessions and the tokenizer, or reuses the cached ones, but runs no inference.
    // Success therefore says that the files can be loaded, not that an image can be recognised.
    auto pipeline = preparedPipeline();
    if (!pipeline)
        return pipeline.error();
    QString version = OnnxRuntime::version();
    if (version.isEmpty())
        version = QStringLiteral("Unknown");
    return LocalMathOCRValidationResult{MathOCRModelManager::shared().modelAvailability(), version};
}
