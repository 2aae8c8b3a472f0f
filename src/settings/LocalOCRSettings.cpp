/*
 * Turns the stored local OCR mode into what the settings show and back, decides whether a mode has
 * the models it needs, formats download progress and runs a mode's self-test. The mode lives in
 * Preferences as text and is parsed again at each read, so no copy here can go stale. The
 * self-test leaves the calling thread and posts its answer to the application object's event
 * queue.
 */
#include "settings/LocalOCRSettings.h"

#include "ocr/LocalMathOCRService.h"
#include "ocr/LocalMixedOCRService.h"
#include "ocr/LocalTextOCRService.h"
#include "platform/Preferences.h"

#include <QCoreApplication>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

namespace LocalOCRSettings {

LocalOCRMode currentMode() { return LocalOCRMode::fromRawValue(storedModeText()).value_or(LocalOCRMode::current()); }

QString storedModeText()
{
    return Preferences::shared().stringValue(QString::fromLatin1(PrefKey::localOCRMode), QStringLiteral("mixed"));
}

void storeMode(LocalOCRMode mode)
{
    Preferences& preferences = Preferences::shared();
    preferences.setValue(QString::fromLatin1(PrefKey::localOCRMode), mode.rawValue());
    // True for text alone, so a reader of just this switch cannot tell formulas from mixed.
    preferences.setValue(QString::fromLatin1(PrefKey::useLocalOCRTextRecognition), mode == LocalOCRMode::textOnly);
}

QString modeLabel(LocalOCRMode mode)
{
    switch (mode) {
    case LocalOCRMode::mathFormula: return QStringLiteral("Math");
    case LocalOCRMode::textOnly: return QStringLiteral("Text");
    case LocalOCRMode::mixed: return QStringLiteral("Mixed");
    }
    return {};
}

bool isReady(LocalOCRMode mode, const LocalOCRAssetsAvailability& availability)
{
    switch (mode) {
    case LocalOCRMode::textOnly: return true;
    case LocalOCRMode::mathFormula: return availability.formulaRecognizer.isDownloaded();
    case LocalOCRMode::mixed: return availability.modelsInstalled();
    }
    return false;
}

bool isReady(LocalOCRMode mode) { return isReady(mode, MathOCRModelManager::shared().assetsAvailability()); }

QString percentText(double fraction)
{
    const double percent = fraction * 100.0;
    // Halves round away from zero: 0.125 gives 12.5, then "13%". The clamp keeps the number within
    // what a long can hold, not within 0-100, so 1.5 shows "150%".
    const long value = std::isfinite(percent) ? std::lround(std::clamp(percent, -1e9, 1e9)) : 0;
    return QString::number(value) + QLatin1Char('%');
}

int progressPermille(double fraction)
{
    const double clamped = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    // 0.125 gives 125; 1.5 stops at 1000, unlike in percentText().
    return int(std::lround(clamped * 1000));
}

QString displayModelName(const QString& name)
{
    return QString(name).remove(QStringLiteral(":latest"));
}

void validate(LocalOCRMode mode, QObject* context, std::function<void(bool ok)> done)
{
    // Becomes null when `context` is destroyed. It is tested in the queued call on the main
    // thread, so a widget living there cannot vanish between the test and `done`.
    QPointer<QObject> receiver(context);
    (void)QtConcurrent::run([mode, receiver, done = std::move(done)] {
        bool ok = false;
        switch (mode) {
        case LocalOCRMode::textOnly: ok = LocalTextOCRService::shared().validate().ok(); break;
        case LocalOCRMode::mixed: ok = LocalMixedOCRService::validate().ok(); break;
        case LocalOCRMode::mathFormula: ok = LocalMathOCRService::shared().validate().ok(); break;
        }
        // Back to the main thread; the asker may have gone meanwhile.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [receiver, done, ok] { if (receiver) done(ok); }, Qt::QueuedConnection);
    });
}

}  // namespace LocalOCRSettings
