/*
 * Turns an image into text blocks, or into one string with a line per row. Encoded bytes are
 * decoded first, then recognizeTextBlocks() checks the image and the engine, reads the lines and
 * filters each through trustedText(). recognize() hands the surviving blocks to joinLines(), which
 * orders and groups them by their boxes. Nothing is kept between calls, and failures come back
 * inside OCRResult.
 */
#include "ocr/LocalTextOCRService.h"

#include "ocr/OCRGeometry.h"
#include "ocr/StableInsertionSort.h"
#include "platform/TextRecognizerEngine.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr float doubtfulWordConfidence = 50;
constexpr float fragmentLineConfidence = 60;
constexpr int longestFragment = 2;

// Counts UTF-16 units, so a letter stored as a surrogate pair adds nothing.
int letterOrDigitCount(const QString& text)
{
    return int(std::count_if(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); }));
}

bool isDoubtful(const TextRecognizerWord& word)
{
    if (word.numeric || word.confidence >= doubtfulWordConfidence)
        return false;
    // A dictionary match does not rescue bare punctuation: a dash at confidence 30 stays doubtful,
    // while a dictionary word at 30 does not.
    return !word.fromDictionary || letterOrDigitCount(word.text) == 0;
}

std::optional<OCRError> engineStartupError()
{
    if (const auto reason = TextRecognizerEngine::startupError())
        return OCRError{QStringLiteral("TextRecognizer"), 1, *reason};
    return std::nullopt;
}

}  // namespace

QString errorDomain(LocalTextOCRError) { return QStringLiteral("LocalTextOCRError"); }

QString localizedDescription(LocalTextOCRError error)
{
    switch (error) {
    case LocalTextOCRError::invalidImage:
        return QStringLiteral("The selected image could not be prepared for local text OCR.");
    case LocalTextOCRError::recognitionFailed:
        return QStringLiteral("The text recognizer could not complete text recognition for this image.");
    case LocalTextOCRError::emptyRecognition:
        return QStringLiteral("No text was detected in the image.");
    }
    return {};
}

LocalTextOCRService& LocalTextOCRService::shared()
{
    static LocalTextOCRService instance;
    return instance;
}

OCRResult<std::vector<RecognizedTextBlock>> LocalTextOCRService::recognizeTextBlocks(const QByteArray& imageData,
                                                                                     bool allowEmpty) const
{
    return recognizeTextBlocks(QImage::fromData(imageData), allowEmpty);
}

OCRResult<std::vector<RecognizedTextBlock>> LocalTextOCRService::recognizeTextBlocks(const QImage& image,
                                                                                     bool allowEmpty) const
{
    // Bytes that QImage cannot decode arrive here as a null image, so both overloads report them
    // alike.
    if (image.isNull())
        return LocalTextOCRError::invalidImage;
    // Asked before recognition so that an engine that cannot start reports its own reason instead
    // of recognitionFailed.
    if (auto error = engineStartupError())
        return *error;
    const auto lines = TextRecognizerEngine::recognizeLines(image);
    if (!lines)
        return LocalTextOCRError::recognitionFailed;
    std::vector<RecognizedTextBlock> blocks;
    for (const TextRecognizerLine& line : *lines) {
        const QString text = trustedText(line);
        if (text.isEmpty())
            continue;
        blocks.push_back({text, OCRGeometry::integral(QRectF(line.boundingBox))});
    }
    if (blocks.empty() && !allowEmpty)
        return LocalTextOCRError::emptyRecognition;
    return blocks;
}

OCRResult<QString> LocalTextOCRService::recognize(const QByteArray& imageData) const
{
    return recognize(QImage::fromData(imageData));
}

OCRResult<QString> LocalTextOCRService::recognize(const QImage& image) const
{
    auto blocks = recognizeTextBlocks(image, false);
    if (!blocks)
        return blocks.error();
    const QString text = joinLines(std::move(blocks).value());
    if (text.isEmpty())
        return LocalTextOCRError::emptyRecognition;
    return text;
}

QString LocalTextOCRService::trustedText(const TextRecognizerLine& line)
{
    const auto& words = line.words;
    if (words.empty())
        return line.text.trimmed();
    const auto doubtful = std::count_if(words.begin(), words.end(), isDoubtful);
    // Exactly half is still accepted: 2 doubtful of 4 pass, 3 of 5 do not. Past this check at
    // least one word is not doubtful, so the range below is never empty.
    if (2 * doubtful > qsizetype(words.size()))
        return {};
    const auto first = std::find_if_not(words.begin(), words.end(), isDoubtful);
    // base() points one past the last word that is not doubtful, making [first, last) half-open.
    // Doubtful words between two good ones stay.
    const auto last = std::find_if_not(words.rbegin(), words.rend(), isDoubtful).base();
    if (line.confidence < fragmentLineConfidence && std::all_of(first, last, [](const TextRecognizerWord& word) {
            return letterOrDigitCount(word.text) <= longestFragment;
        }))
        return {};
    // With nothing cut off, the line's own text keeps its spacing; otherwise the text is rebuilt
    // from words with single spaces.
    if (first == words.begin() && last == words.end())
        return line.text.trimmed();
    QStringList kept;
    for (auto word = first; word != last; ++word)
        kept << word->text;
    return kept.join(QLatin1Char(' ')).trimmed();
}

QString LocalTextOCRService::joinLines(std::vector<RecognizedTextBlock> blocks)
{
    using OCRGeometry::midY;
    // Closeness is not transitive: at height 10 the tolerance is 4, so centres 0, 4 and 8 match
    // their neighbours but 0 and 8 do not. With left edges 20, 10 and 0 the order even runs in a
    // circle, which std::sort does not permit.
    stableInsertionSort(blocks, [](const RecognizedTextBlock& a, const RecognizedTextBlock& b) {
        const double m = std::max(a.boundingBox.height(), b.boundingBox.height());
        if (std::abs(midY(a.boundingBox) - midY(b.boundingBox)) <= 0.4 * m)
            return a.boundingBox.left() < b.boundingBox.left();
        return midY(a.boundingBox) < midY(b.boundingBox);
    });

    // Each row is compared with its first block only, so a slanted run of blocks breaks into
    // rows instead of drifting.
    std::vector<std::vector<RecognizedTextBlock>> rows;
    for (auto& block : blocks) {
        if (!rows.empty()) {
            const QRectF& first = rows.back().front().boundingBox;
            const double m = std::max(first.height(), block.boundingBox.height());
            if (std::abs(midY(first) - midY(block.boundingBox)) <= 0.4 * m) {
                rows.back().push_back(std::move(block));
                continue;
            }
        }
        rows.push_back({std::move(block)});
    }

    QStringList lines;
    for (auto& row : rows) {
        // Two blocks can both be near the row's first block yet too far from each other, so the
        // earlier sort may have placed them by height. Within a row only the left edge counts.
        std::stable_sort(row.begin(), row.end(), [](const RecognizedTextBlock& a, const RecognizedTextBlock& b) {
            return a.boundingBox.left() < b.boundingBox.left();
        });
        QStringList texts;
        for (const auto& block : row)
            texts << block.text;
        lines << texts.join(QLatin1Char(' '));
    }
    return lines.join(QLatin1Char('\n')).trimmed();
}

OCRResult<void> LocalTextOCRService::validate() const
{
    // Checked first, so code 1 means the engine did not start and code 2 that it started without
    // languages.
    if (auto error = engineStartupError())
        return *error;
    if (TextRecognizerEngine::loadedLanguages().isEmpty())
        return OCRError{QStringLiteral("TextRecognizer"), 2, QStringLiteral("The text recognizer has no recognition languages.")};
    return {};
}
