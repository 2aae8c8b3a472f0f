#pragma once

#include "ocr/LocalOCRMode.h"
#include "ocr/MathOCRModelManager.h"

#include <QString>

#include <functional>

class QObject;

// What the models section, its rows and the local OCR guide share about the local OCR settings.
namespace LocalOCRSettings {

// The mode the settings show: the stored "localOCRMode" ("mixed" while none is stored); a stored
// text that names no mode gives `LocalOCRMode::current()`.
LocalOCRMode currentMode();
// The stored "localOCRMode" text as it is ("mixed" while none is stored).
QString storedModeText();
// Stores the mode and the older Boolean switch that readers fall back to.
void storeMode(LocalOCRMode mode);
// "Math", "Text", "Mixed".
QString modeLabel(LocalOCRMode mode);

// Whether local OCR can run in `mode`: text needs no models, formulas the recogniser, mixed the
// recogniser and the detector.
bool isReady(LocalOCRMode mode, const LocalOCRAssetsAvailability& availability);
bool isReady(LocalOCRMode mode);  // with the files present now

// A download fraction as a whole percentage ("13%" for 0.125); a value that is no number shows 0%.
QString percentText(double fraction);
// A download fraction as the value of a 0-1000 progress bar: clamped to 0-1, 0 for no number.
int progressPermille(double fraction);
// A model name without any ":latest".
QString displayModelName(const QString& name);

// Runs the self-test of `mode` on a worker thread and reports success to `done` on the main
// thread, unless `context` is gone by then.
void validate(LocalOCRMode mode, QObject* context, std::function<void(bool ok)> done);

}  // namespace LocalOCRSettings
