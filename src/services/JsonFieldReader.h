#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// Strict reads of typed members from a JSON object, for wire records whose members are
// required: a missing member, a null or a value of another type records an error, and the
// first error is kept so a whole record can be rejected at once.
class JsonFieldReader {
public:
    explicit JsonFieldReader(const QJsonObject& object) : object_(object) {}

    QString string(const char* key);
    double number(const char* key);
    qint64 integer(const char* key);
    QJsonObject object(const char* key);
    QJsonArray array(const char* key);
    QStringList stringList(const char* key);

    // Optional members: absent or null give none; a value of another type is an error.
    std::optional<QString> optionalString(const char* key);
    std::optional<bool> optionalBool(const char* key);

    void fail(const QString& message);
    bool ok() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }

private:
    QJsonValue required(const char* key);

    QJsonObject object_;
    QString error_;
};

// An integral JSON number within the signed 64-bit range, or none.
std::optional<qint64> jsonInteger(const QJsonValue& value);
