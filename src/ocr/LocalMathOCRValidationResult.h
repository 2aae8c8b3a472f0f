#pragma once

#include "ocr/MathOCRModelManager.h"

#include <QString>

// The outcome of validating the formula recogniser: where its files are, as found after the
// models were loaded, and onnxruntime's version ("Unknown" when it reports none).
struct LocalMathOCRValidationResult {
    LocalMathOCRModelAvailability availability = LocalMathOCRModelAvailability::missing();
    QString onnxRuntimeVersion;

    bool operator==(const LocalMathOCRValidationResult&) const = default;
};
