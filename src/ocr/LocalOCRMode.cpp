/*
 * Maps the local OCR mode to and from its stored string and settles which mode applies, with the
 * preferences looked up again on each call.
 */
#include "ocr/LocalOCRMode.h"

#include "platform/Preferences.h"

QString LocalOCRMode::rawValue() const
{
    switch (value_) {
    case mathFormula:
        return QStringLiteral("mathFormula");
    case textOnly:
        return QStringLiteral("textOnly");
    case mixed:
        return QStringLiteral("mixed");
    }
    return {};
}

std::optional<LocalOCRMode> LocalOCRMode::fromRawValue(const QString& raw)
{
    // Parsing compares against rawValue(), so the strings are spelled in one place; a new mode
    // must also join allCases() or its stored string is not recognised.
    for (const LocalOCRMode mode : allCases()) {
        if (mode.rawValue() == raw)
            return mode;
    }
    return std::nullopt;
}

QList<LocalOCRMode> LocalOCRMode::allCases()
{
    return {mathFormula, textOnly, mixed};
}

LocalOCRMode LocalOCRMode::current()
{
    const Preferences& preferences = Preferences::shared();
    if (const auto mode = fromRawValue(preferences.stringValue(QString::fromLatin1(PrefKey::localOCRMode))))
        return *mode;
    return preferences.boolValue(QString::fromLatin1(PrefKey::useLocalOCRTextRecognition), false) ? textOnly : mixed;
}
