#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One cloud chat model as the web API's catalogue describes it. Every member is required when
// a record is read; the values are the server's and are not interpreted here.
struct DynamicModelConfig {
    QString id;
    QString apiName;
    QString provider;
    double inputPrice = 0;
    double outputPrice = 0;
    qint64 maxTokens = 0;
    QString icon;
    QString iconLabel;
    QString displayName;
    QString shortDisplayName;
    QString description;
    QString relativeCost;
    qint64 mathCapability = 0;
    qint64 codingCapability = 0;
    qint64 minimumCredits = 0;

    QJsonObject toJson() const;
    // None (with `error` set when given) when a member is missing or of another type.
    static std::optional<DynamicModelConfig> fromJson(const QJsonObject& object, QString* error = nullptr);

    bool operator==(const DynamicModelConfig&) const = default;
};

// The body of the catalogue reply: {"models": [...], "count": n}. `count` is the server's
// statement and is only logged, never checked against `models`.
struct AvailableModelsResponse {
    QList<DynamicModelConfig> models;
    qint64 count = 0;

    static std::optional<AvailableModelsResponse> decode(const QByteArray& body, QString* error = nullptr);
};

// The catalogue as stored in the preferences: a JSON array of model objects.
QByteArray encodeModelConfigList(const QList<DynamicModelConfig>& models);
std::optional<QList<DynamicModelConfig>> decodeModelConfigList(const QByteArray& bytes, QString* error = nullptr);
