#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <mutex>
#include <vector>

// Names of the in-process notifications.
namespace NotificationName {
inline constexpr auto userProfileUpdated = "UserProfileUpdated";
inline constexpr auto handleURLScheme = "HandleURLScheme";
inline constexpr auto criticalUpdate = "CriticalUpdate";
inline constexpr auto checkForUpdates = "CheckForUpdates";
inline constexpr auto checkForUpdatesSilently = "CheckForUpdatesSilently";
inline constexpr auto updateCheckResult = "UpdateCheckResult";
inline constexpr auto userDocumentNotFound = "UserDocumentNotFound";
inline constexpr auto mathOCRModelAvailabilityDidChange = "mathOCRModelAvailabilityDidChange";
}  // namespace NotificationName

struct Notification {
    QString name;
    QVariant object;
    QVariantMap userInfo;
};

// A small in-process notification centre. `post` delivers synchronously on the posting thread
// to every observer of that name, in registration order. An observer is tied to a context
// object and is dropped when that object is destroyed.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;
    using Token = quint64;

    static NotificationCenter& shared();

    // The handler runs on the posting thread.
    Token addObserver(const QString& name, QObject* context, Handler handler);
    // The handler runs on the context object's thread (queued when posted from another thread,
    // direct when posted from that thread). Skipped if the context is gone by then.
    Token addObserverOnMain(const QString& name, QObject* context, Handler handler);
    void removeObserver(Token token);
    void removeObservers(QObject* context);

    void post(const QString& name, const QVariant& object = {}, const QVariantMap& userInfo = {});

private:
    struct Entry {
        Token token;
        QString name;
        QPointer<QObject> context;
        bool hasContext;
        bool queued;
        Handler handler;
    };
    Token add(const QString& name, QObject* context, Handler handler, bool queued);

    std::mutex mutex_;
    std::vector<Entry> entries_;
    Token nextToken_ = 1;
};
