#pragma once

#include "services/HostedAuthClient.h"

#include <QObject>
#include <QVariantMap>

#include <functional>
#include <optional>

class DocumentDatabaseClient;

// The account manager: keeps the signed-in state of the hosted authentication client as
// observable properties, completes the sign-in with the custom token from the web site, reads
// the user's document (the profile, passed on as it is) and plan limits, and asks the web API
// for the usage status and reports the app's version. It never writes to the database.
// Main thread only; completions run on the main thread.
class FirebaseManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoggedIn READ isLoggedIn NOTIFY isLoggedInChanged)
public:
    using ProfileCompletion = std::function<void(std::optional<QVariantMap> profile, std::optional<AuthError> error)>;
    using SignInCompletion = std::function<void(bool success, std::optional<AuthError> error)>;
    using PlanLimitCompletion = std::function<void(std::optional<qint64> limit)>;
    using UsageStatusCompletion = std::function<void(std::optional<QVariantMap> status, std::optional<AuthError> error)>;

    // Made on first use (after the authentication client is installed) and never released.
    static FirebaseManager& shared();

    bool isLoggedIn() const { return isLoggedIn_; }
    std::optional<AuthUser> user() const { return user_; }

    void fetchUserData(ProfileCompletion completion);
    void signInWithCustomToken(const QString& token, SignInCompletion completion);
    void signOut();
    void fetchPlanLimit(const QString& planName, PlanLimitCompletion completion);
    void fetchUsageStatus(UsageStatusCompletion completion);
    void updateAppVersion();
    static QString appVersionString();

signals:
    // `user` changes first, then `isLoggedIn`; both signals follow the change.
    void userChanged();
    void isLoggedInChanged(bool isLoggedIn);

private:
    FirebaseManager();
    void setState(std::optional<AuthUser> user);

    bool isLoggedIn_ = false;
    std::optional<AuthUser> user_;
    DocumentDatabaseClient* db_;
    std::optional<HostedAuthClient::ListenerHandle> authStateHandle_;
};

// "v<short version> (<build>)", a missing part written as "?".
QString appVersionString(const std::optional<QString>& shortVersion, const std::optional<QString>& buildVersion);

// A plan's limit as the plans document holds it: an integer, a finite double within the 64-bit
// range (truncated toward zero) or base-10 text ("+42", "-1"); anything else (a Boolean, a
// fraction in text, spaces, a map, null) has no limit.
std::optional<qint64> planLimitValue(const QVariant& value);

// The usage-status reply (status, body, transport failure) as the status map or an error.
struct UsageStatusReply {
    std::optional<int> status;  // none: not an HTTP response
    QByteArray body;
    std::optional<AuthError> transportError;
};
std::pair<std::optional<QVariantMap>, std::optional<AuthError>> readUsageStatus(const UsageStatusReply& reply);
