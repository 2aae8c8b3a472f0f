#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The on-device text recogniser (Tesseract 5, LSTM engine, English). It reports text lines with
// their boxes in pixels of the given image (origin top-left), the engine's confidence and the
// words it read, each with what the engine knows of it.
// Each thread keeps its own engine instance, created on first use, because one instance must
// not be used by two threads at once.
struct TextRecognizerWord {
    QString text;
    float confidence = 0;         // 0 to 100
    bool fromDictionary = false;  // the engine's word list or its patterns knew it
    bool numeric = false;         // the engine read it as a number
};

struct TextRecognizerLine {
    QString text;          // as the engine reports it, untrimmed
    QRect boundingBox;     // pixels of the input image
    float confidence = 0;  // 0 to 100
    std::vector<TextRecognizerWord> words;
};

namespace TextRecognizerEngine {

// Why the engine cannot start on this thread (e.g. missing language data), or nothing when it
// is ready.
std::optional<QString> startupError();

// The text lines of `image` in the engine's reading order; nothing when the engine cannot start
// or its recognition pass fails.
std::optional<std::vector<TextRecognizerLine>> recognizeLines(const QImage& image);

// The languages the engine has loaded; empty when it cannot start.
QStringList loadedLanguages();

}  // namespace TextRecognizerEngine
