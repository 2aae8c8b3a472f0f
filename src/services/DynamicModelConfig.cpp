/*
 * Converts catalogue records between JSON and structs, both for the web API's reply and for the
 * copy kept in the preferences. The two byte decoders run the input through parse, check the outer
 * shape and then share decodeArray, which hands each element to DynamicModelConfig::fromJson.
 * Decoding is all or nothing: one bad record rejects the whole list, and the reason goes to the
 * optional error pointer.
 */
#include "services/DynamicModelConfig.h"

#include "services/JsonFieldReader.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

void setError(QString* error, const QString& message)
{
    if (error)
        *error = message;
}

// An empty array gives an empty list, which is a success. Indexes in the messages count from 0, so
// a fault in the second record reads "model 1: ...".
std::optional<QList<DynamicModelConfig>> decodeArray(const QJsonArray& array, QString* error)
{
    QList<DynamicModelConfig> models;
    models.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (!array.at(i).isObject()) {
            setError(error, QStringLiteral("model %1 is not an object").arg(i));
            return std::nullopt;
        }
        // Collected separately so that the caller's text can carry the record's index in front of
        // the reader's message.
        QString itemError;
        std::optional<DynamicModelConfig> model = DynamicModelConfig::fromJson(array.at(i).toObject(), &itemError);
        if (!model) {
            setError(error, QStringLiteral("model %1: %2").arg(i).arg(itemError));
            return std::nullopt;
        }
        models.append(std::move(*model));
    }
    return models;
}

std::optional<QJsonDocument> parse(const QByteArray& bytes, QString* error)
{
    // Empty input is a parse error too, so it never passes as an empty document.
    QJsonParseError parseError{};
    QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        setError(error, parseError.errorString());
        return std::nullopt;
    }
    return document;
}

}  // namespace

QJsonObject DynamicModelConfig::toJson() const
{
    // The keys must match those read in fromJson, because a list written by encodeModelConfigList
    // is read back through it.
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("apiName"), apiName},
        {QStringLiteral("provider"), provider},
        {QStringLiteral("inputPrice"), inputPrice},
        {QStringLiteral("outputPrice"), outputPrice},
        {QStringLiteral("maxTokens"), maxTokens},
        {QStringLiteral("icon"), icon},
        {QStringLiteral("iconLabel"), iconLabel},
        {QStringLiteral("displayName"), displayName},
        {QStringLiteral("shortDisplayName"), shortDisplayName},
        {QStringLiteral("description"), description},
        {QStringLiteral("relativeCost"), relativeCost},
        {QStringLiteral("mathCapability"), mathCapability},
        {QStringLiteral("codingCapability"), codingCapability},
        {QStringLiteral("minimumCredits"), minimumCredits},
    };
}

// Reads every member first and asks the reader once at the end; a partly filled record is dropped.
// A member added here becomes required, so stored lists written without it no longer decode.
std::optional<DynamicModelConfig> DynamicModelConfig::fromJson(const QJsonObject& object, QString* error)
{
    JsonFieldReader r(object);
    DynamicModelConfig c;
    c.id = r.string("id");
    c.apiName = r.string("apiName");
    c.provider = r.string("provider");
    c.inputPrice = r.number("inputPrice");
    c.outputPrice = r.number("outputPrice");
    c.maxTokens = r.integer("maxTokens");
    c.icon = r.string("icon");
    c.iconLabel = r.string("iconLabel");
    c.displayName = r.string("displayName");
    c.shortDisplayName = r.string("shortDisplayName");
    c.description = r.string("description");
    c.relativeCost = r.string("relativeCost");
    c.mathCapability = r.integer("mathCapability");
    c.codingCapability = r.integer("codingCapability");
    c.minimumCredits = r.integer("minimumCredits");
    if (!r.ok()) {
        setError(error, r.error());
        return std::nullopt;
    }
    return c;
}

std::optional<AvailableModelsResponse> AvailableModelsResponse::decode(const QByteArray& body, QString* error)
{
    const std::optional<QJsonDocument> document = parse(body, error);
    if (!document)
        return std::nullopt;
    if (!document->isObject()) {
        setError(error, QStringLiteral("the reply is not a JSON object"));
        return std::nullopt;
    }
    JsonFieldReader r(document->object());
    const QJsonArray models = r.array("models");
    AvailableModelsResponse response;
    response.count = r.integer("count");
    // Checked before the list is decoded, so that a reply without "models" fails instead of
    // passing as an empty catalogue.
    if (!r.ok()) {
        setError(error, r.error());
        return std::nullopt;
    }
    std::optional<QList<DynamicModelConfig>> list = decodeArray(models, error);
    if (!list)
        return std::nullopt;
    response.models = std::move(*list);
    return response;
}

// Keeps the order of the list. An empty list is written as [], which decodeModelConfigList reads
// back as an empty list and not as a failure.
QByteArray encodeModelConfigList(const QList<DynamicModelConfig>& models)
{
    QJsonArray array;
    for (const DynamicModelConfig& model : models)
        array.append(model.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<DynamicModelConfig>> decodeModelConfigList(const QByteArray& bytes, QString* error)
{
    const std::optional<QJsonDocument> document = parse(bytes, error);
    if (!document)
        return std::nullopt;
    // The stored form is the bare array; a whole server reply with its "models" wrapper is refused
    // here.
    if (!document->isArray()) {
        setError(error, QStringLiteral("the cached catalogue is not a JSON array"));
        return std::nullopt;
    }
    return decodeArray(document->array(), error);
}
