#pragma once

#include "platform/Preferences.h"
#include "services/WebAPI.h"

#include <QObject>
#include <QString>

// Reports the use of the on-device features to the web API: local snips and local chats are
// counted in the preferences and reported once per five, and named metrics are sent with an
// amount. Fire-and-forget: no result, nothing shown, nothing retried. Call on the main thread.
class LocalUsageTracker : public QObject {
    Q_OBJECT
public:
    static LocalUsageTracker& shared();

    static constexpr auto localSnipCountKey = PrefKey::localSnipCount;
    static constexpr auto localChatCountKey = PrefKey::localChatCount;
    static constexpr int batchSize = 5;
    static constexpr auto appMetricsEndpoint = WebAPI::Path::trackAppMetric;

    // Counts one use under `countKey`; every fifth count resets the counter and only then
    // reports one use of `type` ("localSnip", "localChat").
    void incrementCount(const QString& countKey, const QString& type);
    void reportUsage(const QString& type);
    // e.g. "local_ocr_downloads" or "doc_to_text" with amount 1.
    void sendMetric(const QString& name, int amount);

private:
    LocalUsageTracker() = default;
};
