#pragma once

#include "services/DynamicModelConfig.h"

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

// A selectable cloud model. Two models are the same model when their ids match, whatever
// their configuration says.
struct AIModel {
    QString id;
    DynamicModelConfig config;

    static AIModel fromConfig(const DynamicModelConfig& config) { return AIModel{config.id, config}; }

    QJsonObject toJson() const { return {{QStringLiteral("id"), id}, {QStringLiteral("config"), config.toJson()}}; }
    static std::optional<AIModel> fromJson(const QJsonObject& object, QString* error = nullptr);

    friend bool operator==(const AIModel& a, const AIModel& b) { return a.id == b.id; }
};

inline size_t qHash(const AIModel& model, size_t seed = 0) { return qHash(model.id, seed); }

template <>
struct std::hash<AIModel> {
    size_t operator()(const AIModel& model) const { return qHash(model.id); }
};
