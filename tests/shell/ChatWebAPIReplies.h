#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// What the web API fake answers the chat's end-to-end tests: one line of a streamed reply, and a
// catalogue of one cloud model.
namespace ChatWebAPIReplies {

inline QByteArray piece(const QString& text)
{
    return QJsonDocument(QJsonObject{{"content", text}}).toJson(QJsonDocument::Compact) + "\n";
}

inline QByteArray catalogue()
{
    const QJsonObject model{{"id", "cloud-1"},          {"apiName", "cloud-1-api"}, {"provider", "openai"},
                            {"inputPrice", 0.5},        {"outputPrice", 1.5},      {"maxTokens", 4096},
                            {"icon", "sparkles"},       {"iconLabel", "OpenAI"},   {"displayName", "Cloud One"},
                            {"shortDisplayName", "One"}, {"description", "A model"}, {"relativeCost", "$"},
                            {"mathCapability", 8},      {"codingCapability", 7},   {"minimumCredits", 1}};
    return QJsonDocument(QJsonObject{{"models", QJsonArray{model}}, {"count", 1}}).toJson(QJsonDocument::Compact);
}

}  // namespace ChatWebAPIReplies
