#pragma once

#include "ocr/OCRError.h"

#include <QString>

// The formula recogniser's own failures; the model download uses the first.
enum class LocalMathOCRError {
    modelNotAvailable,
    invalidImage,
    invalidTokenizer,
    inferenceFailed,
    emptyRecognition,
};

QString errorDomain(LocalMathOCRError);
QString localizedDescription(LocalMathOCRError error);
