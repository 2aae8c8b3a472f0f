/*
 * Supplies the domain name shared by the recogniser's errors and an English sentence for each; the
 * switch has no default, so compilers can warn about an enumerator without a text.
 */
#include "ocr/LocalMathOCRError.h"

QString errorDomain(LocalMathOCRError) { return QStringLiteral("LocalMathOCRError"); }

QString localizedDescription(LocalMathOCRError error)
{
    switch (error) {
    case LocalMathOCRError::modelNotAvailable:
        return QStringLiteral("The local math OCR model is not available.");
    case LocalMathOCRError::invalidImage:
        return QStringLiteral("The selected image could not be prepared for local OCR.");
    case LocalMathOCRError::invalidTokenizer:
        return QStringLiteral("The Pix2Text tokenizer files are invalid or incomplete.");
    case LocalMathOCRError::inferenceFailed:
        return QStringLiteral("The Pix2Text model did not return a valid result.");
    case LocalMathOCRError::emptyRecognition:
        return QStringLiteral("No LaTeX formula was detected in the image.");
    }
    // Reached only with a value that is none of the enumerators.
    return {};
}
