#pragma once

#include <QList>
#include <QString>

#include <optional>

// Which recogniser runs for a local snip: the formula recogniser alone, the text recogniser
// alone, or both merged. Stored by raw value under "localOCRMode".
class LocalOCRMode {
public:
    enum Value { mathFormula, textOnly, mixed };

    constexpr LocalOCRMode(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    QString rawValue() const;
    // Exactly the three raw values, in their letter case; anything else gives nothing.
    static std::optional<LocalOCRMode> fromRawValue(const QString& raw);
    static QList<LocalOCRMode> allCases();

    // The stored mode; without a valid one the older "useLocalOCRTextRecognition" switch
    // decides (true: textOnly, false or absent: mixed). Read afresh on every call.
    static LocalOCRMode current();

private:
    Value value_;
};
