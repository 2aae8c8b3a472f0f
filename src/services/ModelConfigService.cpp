/*
 * Holds the list of available models in memory and mirrors it in the preferences as an encoded
 * list plus the time it was stored. The constructor loads the stored list, and fetchModels uses
 * the time to decide whether a request is needed. A fetch that fails after it was sent removes
 * only the time, so the old models stay usable while the next call asks the server again. Changes
 * to the list, the loading flag and the last error go through setters that emit the matching
 * signal.
 */
#include "services/ModelConfigService.h"

#include "platform/DebugLog.h"
#include "platform/Endpoints.h"
#include "platform/Preferences.h"
#include "services/WebAPI.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkReply>

namespace {

double nowSeconds() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

}  // namespace

bool isModelCacheValid(double timestamp, double now)
{
    // A missing timestamp is read as 0 and fails here. Written as a negation, the test also turns
    // away NaN, for which every comparison is false.
    if (!(timestamp > 0))
        return false;
    return now - timestamp < ModelConfigService::cacheExpirationInterval;
}

ModelConfigService& ModelConfigService::shared()
{
    // The application object becomes the parent and owns the instance, so it should exist before
    // the first call.
    static ModelConfigService* instance = new ModelConfigService(QCoreApplication::instance());
    return *instance;
}

// The signal sent while loading here reaches nobody, since nothing can be connected yet; users
// must read the list once themselves.
ModelConfigService::ModelConfigService(QObject* parent) : QObject(parent) { loadCachedModels(); }

QString ModelConfigService::apiEndpoint() { return Endpoints::webAPIBaseURL() + QLatin1String(WebAPI::Path::availableModels); }

bool ModelConfigService::isCacheValid() const
{
    return isModelCacheValid(Preferences::shared().doubleValue(QLatin1String(cacheTimestampKey), 0), nowSeconds());
}

void ModelConfigService::cacheModels(const QList<DynamicModelConfig>& models)
{
    // Writing plain records to JSON cannot fail here, unlike the stored form it mirrors.
    Preferences& prefs = Preferences::shared();
    // The list is written before its time, so a fresh timestamp is not put in front of an older
    // list.
    prefs.setValue(QLatin1String(cacheKey), encodeModelConfigList(models));
    prefs.setValue(QLatin1String(cacheTimestampKey), nowSeconds());
}

void ModelConfigService::loadCachedModels()
{
    // The age is not checked: an expired list is loaded as well, and fetchModels later decides
    // whether to replace it.
    const QByteArray bytes = Preferences::shared().dataValue(QLatin1String(cacheKey));
    if (bytes.isEmpty())
        return;
    QString error;
    const std::optional<QList<DynamicModelConfig>> models = decodeModelConfigList(bytes, &error);
    if (!models) {
        debugLog(QStringLiteral("ModelConfigService: Failed to load cached models: ") + error);
        return;
    }
    setAvailableModels(*models);
    debugLog(QStringLiteral("ModelConfigService: Loaded %1 cached models").arg(models->size()));
}

// The stored list itself stays, so the next start can still load it; without its time it merely no
// longer counts as fresh.
void ModelConfigService::invalidateCache() { Preferences::shared().remove(QLatin1String(cacheTimestampKey)); }

void ModelConfigService::fetchModels(bool forceRefresh, std::function<void(bool)> completion)
{
    // A second caller is refused at once and is not told when the running fetch ends, so false
    // does not always mean that the server failed.
    if (isLoading_) {
        completion(false);
        return;
    }
    // A fresh time is not enough; there must also be models in memory. The completion then runs
    // before fetchModels returns.
    if (!forceRefresh && isCacheValid() && !availableModels_.isEmpty()) {
        completion(true);
        return;
    }
    // A time without models in memory can remain when the stored list could not be decoded, or
    // after an empty answer from the server.
    if (availableModels_.isEmpty() && Preferences::shared().doubleValue(QLatin1String(cacheTimestampKey), 0) > 0)
        invalidateCache();

    setLoading(true);
    setLastError(std::nullopt);

    WebAPI::Call call;
    call.method = "GET";
    call.path = QLatin1String(WebAPI::Path::availableModels);
    call.timeoutMs = WebAPI::shortTimeoutMs;
    call.authenticated = false;
    WebAPI::send(
        call, this,
        [this, completion](QNetworkReply* reply) {
            WebAPI::onFinished(reply, this, [this, completion](const WebAPI::Response& response) {
                // Cleared before any completion runs, so that a completion may call fetchModels
                // again without being refused by the loading check.
                setLoading(false);
                if (response.transportError) {
                    debugLog(QStringLiteral("ModelConfigService: Network error: ") + *response.transportError);
                    setLastError(response.transportError);
                    invalidateCache();
                    completion(false);
                    return;
                }
                if (!response.status) {
                    invalidateCache();
                    completion(false);
                    return;
                }
                // Only transport and decoding failures set lastError; this one leaves it at none,
                // as cleared before the request.
                if (*response.status != 200) {
                    debugLog(QStringLiteral("ModelConfigService: HTTP error %1").arg(*response.status));
                    invalidateCache();
                    completion(false);
                    return;
                }
                if (response.body.isEmpty()) {
                    invalidateCache();
                    completion(false);
                    return;
                }
                QString error;
                const std::optional<AvailableModelsResponse> decoded = AvailableModelsResponse::decode(response.body, &error);
                if (!decoded) {
                    debugLog(QStringLiteral("ModelConfigService: JSON decode error: ") + error);
                    setLastError(error);
                    invalidateCache();
                    completion(false);
                    return;
                }
                debugLog(QStringLiteral("ModelConfigService: Successfully fetched %1 models").arg(decoded->count));
                // After an empty answer the memory check in fetchModels fails, so the next call
                // sends a request even if the stored time is still fresh.
                setAvailableModels(decoded->models);
                // An empty answer replaces the list in memory but keeps the stored one.
                if (!decoded->models.isEmpty())
                    cacheModels(decoded->models);
                completion(true);
            });
        },
        [this, completion](WebAPI::NotSent, const QString&) {
            // Nothing was sent, so the server said nothing about the models: the timestamp and
            // lastError are left alone, unlike after a failed reply.
            setLoading(false);
            completion(false);
        });
}

void ModelConfigService::setAvailableModels(const QList<DynamicModelConfig>& models)
{
    // The lists are not compared, so the signal is sent even when the new one is equal, unlike in
    // the two setters below.
    availableModels_ = models;
    emit availableModelsChanged();
}

void ModelConfigService::setLoading(bool loading)
{
    if (isLoading_ == loading)
        return;
    // Assigned before the signal, so that a connected slot already reads the new value.
    isLoading_ = loading;
    emit isLoadingChanged();
}

void ModelConfigService::setLastError(const std::optional<QString>& error)
{
    if (lastError_ == error)
        return;
    lastError_ = error;
    emit lastErrorChanged();
}
