/*
 * Typed getters over one JSON object that do not stop at a bad member: they record a message,
 * return a default value and let the caller read on. Getters for required members go through
 * required(), which reports a missing or null member, so they add only the wrong-type message. A
 * caller reads the members it needs and then checks ok() once, before it uses any of them.
 */
#include "services/JsonFieldReader.h"

#include <cmath>

std::optional<qint64> jsonInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // 3.0 passes and becomes 3, while 2.5 differs from its truncated value and is refused.
    if (!std::isfinite(d) || d != std::trunc(d))
        return std::nullopt;
    // toInteger keeps every bit of integers that were written as integers; it gives the
    // fallback for integral doubles outside the 64-bit range.
    const qint64 i = value.toInteger(0);
    // 1e300 has no fraction, so it gets this far, but toInteger answers with the fallback 0 while
    // d is not 0. A real 0 has d equal to 0.0 and is returned.
    if (i == 0 && d != 0.0)
        return std::nullopt;
    return i;
}

void JsonFieldReader::fail(const QString& message)
{
    // An empty message would leave ok() true, so callers must pass some text.
    if (error_.isEmpty())
        error_ = message;
}

QJsonValue JsonFieldReader::required(const char* key)
{
    const QJsonValue value = object_.value(QLatin1String(key));
    if (value.isUndefined())
        fail(QStringLiteral("missing member \"%1\"").arg(QLatin1String(key)));
    else if (value.isNull())
        fail(QStringLiteral("member \"%1\" is null").arg(QLatin1String(key)));
    // The undefined or null value is still returned; the getters turn it into an empty string, 0
    // or an empty container.
    return value;
}

QString JsonFieldReader::string(const char* key)
{
    const QJsonValue value = required(key);
    if (!value.isString() && !value.isUndefined() && !value.isNull())
        fail(QStringLiteral("member \"%1\" is not a string").arg(QLatin1String(key)));
    return value.toString();
}

double JsonFieldReader::number(const char* key)
{
    const QJsonValue value = required(key);
    if (!value.isDouble() && !value.isUndefined() && !value.isNull())
        fail(QStringLiteral("member \"%1\" is not a number").arg(QLatin1String(key)));
    return value.toDouble();
}

qint64 JsonFieldReader::integer(const char* key)
{
    const QJsonValue value = required(key);
    if (value.isUndefined() || value.isNull())
        return 0;
    const std::optional<qint64> i = jsonInteger(value);
    if (!i) {
        fail(QStringLiteral("member \"%1\" is not a 64-bit integer").arg(QLatin1String(key)));
        return 0;
    }
    return *i;
}

QJsonObject JsonFieldReader::object(const char* key)
{
    const QJsonValue value = required(key);
    if (!value.isObject() && !value.isUndefined() && !value.isNull())
        fail(QStringLiteral("member \"%1\" is not an object").arg(QLatin1String(key)));
    return value.toObject();
}

QJsonArray JsonFieldReader::array(const char* key)
{
    const QJsonValue value = required(key);
    if (!value.isArray() && !value.isUndefined() && !value.isNull())
        fail(QStringLiteral("member \"%1\" is not an array").arg(QLatin1String(key)));
    return value.toArray();
}

QStringList JsonFieldReader::stringList(const char* key)
{
    QStringList list;
    const QJsonArray items = array(key);
    for (const QJsonValue& item : items) {
        // One wrong item drops the whole list: ["a", 1] gives an empty list and an error, not
        // ["a"].
        if (!item.isString()) {
            fail(QStringLiteral("member \"%1\" holds a value that is not a string").arg(QLatin1String(key)));
            return {};
        }
        list.append(item.toString());
    }
    return list;
}

std::optional<QString> JsonFieldReader::optionalString(const char* key)
{
    // Reads the object directly, because required() would record an absent or null member as an
    // error.
    const QJsonValue value = object_.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString()) {
        fail(QStringLiteral("member \"%1\" is not a string").arg(QLatin1String(key)));
        return std::nullopt;
    }
    return value.toString();
}

std::optional<bool> JsonFieldReader::optionalBool(const char* key)
{
    const QJsonValue value = object_.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isBool()) {
        fail(QStringLiteral("member \"%1\" is not a Boolean").arg(QLatin1String(key)));
        return std::nullopt;
    }
    return value.toBool();
}
