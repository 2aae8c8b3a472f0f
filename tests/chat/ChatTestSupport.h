#pragma once

#include "../services/NetworkTestSupport.h"
#include "FakeHttpServer.h"
#include "services/AIModel.h"
#include "services/DynamicModelConfig.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Pieces shared by the chat's tests: catalogue models and the local server's model list.
namespace ChatTest {

inline AIModel model(const QString& id, const QJsonObject& overrides = {})
{
    QJsonObject object = NetTest::modelObject(id);
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        object.insert(it.key(), it.value());
    return AIModel::fromConfig(*DynamicModelConfig::fromJson(object));
}

// The body of the local server's GET "/api/tags" listing `names` in that order.
inline QByteArray tagsBody(const QStringList& names)
{
    QStringList entries;
    for (const QString& name : names)
        entries.append(QStringLiteral(R"({"name":"%1","model":"%1","modified_at":"2024-05-01T10:00:00Z","size":1,)"
                                      R"("digest":"abc","details":{"parent_model":"","format":"gguf","family":"llama",)"
                                      R"("families":["llama"],"parameter_size":"8B","quantization_level":"Q4_0"}})")
                           .arg(name));
    return "{\"models\":[" + entries.join(QLatin1Char(',')).toUtf8() + "]}";
}

}  // namespace ChatTest
