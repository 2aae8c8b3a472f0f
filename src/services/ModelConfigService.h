#pragma once

#include "services/DynamicModelConfig.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// Whether a catalogue stored at `timestamp` (seconds since 1970, 0 = never) may still be used
// at `now`: younger than an hour. A timestamp in the future counts as valid.
bool isModelCacheValid(double timestamp, double now);

// The catalogue of cloud chat models offered by the web API, kept in memory and cached in the
// preferences for an hour so the choices are there at start before any reply. Main thread only.
class ModelConfigService : public QObject {
    Q_OBJECT
public:
    static constexpr auto cacheKey = "cachedAvailableModels";
    static constexpr auto cacheTimestampKey = "cachedModelsTimestamp";
    static constexpr double cacheExpirationInterval = 3600;

    static ModelConfigService& shared();

    // Loads the cached catalogue at once.
    explicit ModelConfigService(QObject* parent = nullptr);

    const QList<DynamicModelConfig>& availableModels() const { return availableModels_; }
    bool isLoading() const { return isLoading_; }
    // The description of the last failed request or decoding; none once a new request starts.
    const std::optional<QString>& lastError() const { return lastError_; }
    static QString apiEndpoint();

    // Brings the catalogue up to date. `completion` (main thread) gets true when the list in
    // memory may be used, false when no new list came; a call while one runs gets false at once.
    void fetchModels(bool forceRefresh, std::function<void(bool)> completion);
    void cacheModels(const QList<DynamicModelConfig>& models);
    void loadCachedModels();
    bool isCacheValid() const;

signals:
    void availableModelsChanged();
    void isLoadingChanged();
    void lastErrorChanged();

private:
    void setAvailableModels(const QList<DynamicModelConfig>& models);
    void setLoading(bool loading);
    void setLastError(const std::optional<QString>& error);
    static void invalidateCache();

    QList<DynamicModelConfig> availableModels_;
    bool isLoading_ = false;
    std::optional<QString> lastError_;
};
