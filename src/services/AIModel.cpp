/*
 * Rebuilds a model from the JSON that toJson writes, in two stages: first the id and the config
 * object, then the config's own members; failure in either gives no model.
 */
#include "services/AIModel.h"

#include "services/JsonFieldReader.h"

std::optional<AIModel> AIModel::fromJson(const QJsonObject& object, QString* error)
{
    JsonFieldReader r(object);
    AIModel model;
    model.id = r.string("id");
    const QJsonObject config = r.object("config");
    if (!r.ok()) {
        if (error)
            *error = r.error();
        return std::nullopt;
    }
    std::optional<DynamicModelConfig> parsed = DynamicModelConfig::fromJson(config, error);
    if (!parsed)
        return std::nullopt;
    model.config = std::move(*parsed);
    return model;
}
