/*
 * Mirrors the authentication client's signed-in user and runs the account requests that depend on
 * it. The constructor takes over a user who is already signed in; later changes come from the
 * state listener, a custom-token sign-in or signOut, and go through setState, which emits the
 * signals. Profiles and plan limits are read through db_, while the usage status and the version
 * report first obtain an ID token and then call the web API. A profile read that finds no document
 * leads to signOut.
 */
#include "services/FirebaseManager.h"

#include "platform/AppInfo.h"
#include "platform/DebugLog.h"
#include "platform/NotificationCenter.h"
#include "services/DocumentDatabaseClient.h"
#include "services/WebAPI.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>

#include <cmath>

namespace {

const QString domain = QStringLiteral("FirebaseManager");

void log(const QString& line) { debugLog(QStringLiteral("FirebaseManager: ") + line); }

AuthError managerError(int code, const QString& description) { return AuthError{domain, code, description}; }

// Notifications that the Parts deliver after the operation that caused them has returned.
void postLater(const char* name, const QVariantMap& userInfo = {})
{
    // A zero timer fires on a later pass of the event loop. The name is copied into a QString for
    // the lambda, so the caller's pointer need not live that long.
    QTimer::singleShot(0, QCoreApplication::instance(), [name = QString::fromLatin1(name), userInfo] {
        NotificationCenter::shared().post(name, {}, userInfo);
    });
}

// Empty input is valid and gives an empty text, not none.
std::optional<QString> validUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts only when its result is assigned to a QString. Storing it with auto would
    // make the hasError() test below run before any decoding.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The code is Qt's network error number, not an HTTP status; the separate "Network" domain keeps
// the two apart.
AuthError transportError(QNetworkReply::NetworkError code, const QString& description)
{
    return AuthError{QStringLiteral("Network"), int(code), description};
}

}  // namespace

// Version "1.2" without a build gives "v1.2 (?)".
QString appVersionString(const std::optional<QString>& shortVersion, const std::optional<QString>& buildVersion)
{
    const QString shortText = shortVersion.value_or(QStringLiteral("?"));
    const QString build = buildVersion.value_or(QStringLiteral("?"));
    return QStringLiteral("v") + shortText + QStringLiteral(" (") + build + QStringLiteral(")");
}

// Decides by the stored type rather than by what QVariant could convert, since its conversions are
// wider than a limit allows: toLongLong would turn true into 1.
std::optional<qint64> planLimitValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return std::nullopt;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        bool ok = false;
        const qint64 n = value.toLongLong(&ok);
        // The range is tested on the unsigned value because converting to signed can wrap:
        // 9223372036854775808 would come out negative.
        return ok && value.toULongLong() <= quint64(std::numeric_limits<qint64>::max()) ? std::optional<qint64>(n)
                                                                                         : std::nullopt;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // 2^63 is exact in a double; the range is half open.
        if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        // The range test has to precede this cast, which is undefined for a double outside the
        // 64-bit range. 99.9 gives 99 and -1.5 gives -1.
        return qint64(std::trunc(d));
    }
    case QMetaType::QString: {
        // Needed in addition to toLongLong, which skips leading spaces: " 42" is refused here, and
        // so is "4.5".
        static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
        const QString text = value.toString();
        if (!digits.match(text).hasMatch())
            return std::nullopt;
        bool ok = false;
        const qint64 n = text.toLongLong(&ok, 10);
        // Text can pass the pattern and still be too large; "9223372036854775808" leaves ok false
        // and so has no limit.
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// Exactly one half of the pair is filled. The tests go from the outside in: transport, HTTP
// status, JSON syntax, then the top-level type, so the error names the first layer that failed.
std::pair<std::optional<QVariantMap>, std::optional<AuthError>> readUsageStatus(const UsageStatusReply& reply)
{
    if (reply.transportError) {
        log(QStringLiteral("Network error getting usage status: ") + reply.transportError->description);
        return {std::nullopt, reply.transportError};
    }
    if (!reply.status)
        return {std::nullopt, managerError(0, QStringLiteral("Invalid usage status response"))};
    const int status = *reply.status;
    if (status < 200 || status > 299) {
        // The server's own text becomes the message when it is valid UTF-8; otherwise status 500,
        // for example, is described as "HTTP 500".
        const std::optional<QString> text = validUtf8(reply.body);
        const QString message = text ? *text : QStringLiteral("HTTP ") + QString::number(status);
        return {std::nullopt, managerError(status, QStringLiteral("HTTP error getting usage status: ") + message)};
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &parseError);
    if (doc.isNull()) {
        // The empty body of a 204 lands here as well: it is not a JSON text.
        const AuthError error{QStringLiteral("JSON"), int(parseError.error), parseError.errorString()};
        log(QStringLiteral("Error parsing usage status: ") + error.description);
        return {std::nullopt, error};
    }
    // Valid JSON with an array at the top ends here, since only an object can become the status
    // map.
    if (!doc.isObject())
        return {std::nullopt, managerError(0, QStringLiteral("Invalid usage status JSON"))};
    return {doc.object().toVariantMap(), std::nullopt};
}

FirebaseManager& FirebaseManager::shared()
{
    static auto* manager = new FirebaseManager;
    return *manager;
}

// The initial state is assigned directly instead of through setState: nothing can be connected to
// the signals yet. Without an authentication client the manager stays signed out and has no
// listener.
FirebaseManager::FirebaseManager()
    : db_(&DocumentDatabaseClient::shared())
{
    HostedAuthClient* auth = HostedAuthClient::shared();
    if (!auth)
        return;
    if (const auto current = auth->currentUser()) {
        user_ = current;
        isLoggedIn_ = true;
    }
    QPointer<FirebaseManager> self(this);
    authStateHandle_ = auth->addStateListener([self](std::optional<AuthUser> reported) {
        // Defers the change until the authentication client's own call has returned, so slots and
        // the profile read do not run inside it. The manager is checked again when the timer
        // fires.
        QTimer::singleShot(0, QCoreApplication::instance(), [self, reported] {
            if (!self)
                return;
            self->setState(reported);
            if (reported) {
                // Runs for each report that carries a user, even an unchanged one, so the profile
                // notification can repeat. A failed read posts no profile.
                self->fetchUserData([](std::optional<QVariantMap> profile, std::optional<AuthError>) {
                    if (profile) {
                        log(QStringLiteral("profile published"));
                        NotificationCenter::shared().post(QString::fromLatin1(NotificationName::userProfileUpdated), {},
                                                          {{QStringLiteral("profile"), *profile}});
                    }
                });
            }
        });
    });
}

void FirebaseManager::setState(std::optional<AuthUser> user)
{
    // Compares presence and uid only. Going from user A to user B emits userChanged alone; going
    // from none to A emits both signals. New details under the same uid are stored without a
    // signal. The test must come before the move below, which replaces the old user.
    const bool userChangedNow = user_.has_value() != user.has_value() || (user && user_->uid != user->uid);
    user_ = std::move(user);
    if (userChangedNow)
        emit userChanged();
    // Taken from user_ and not from the argument, which has been moved from. If a slot of
    // userChanged has called setState again, this sees the newer state and does not repeat its
    // signal.
    const bool loggedIn = user_.has_value();
    if (loggedIn != isLoggedIn_) {
        isLoggedIn_ = loggedIn;
        emit isLoggedInChanged(loggedIn);
    }
}

// With no user the completion runs before this method returns, so callers must be ready for a
// synchronous call.
void FirebaseManager::fetchUserData(ProfileCompletion completion)
{
    if (!user_) {
        completion(std::nullopt, managerError(0, QStringLiteral("User not logged in")));
        return;
    }
    QPointer<FirebaseManager> self(this);
    db_->getDocument(QStringLiteral("users"), user_->uid,
                     [self, completion](std::optional<DocumentSnapshot> doc, std::optional<AuthError> error) {
                         // A failed read leaves the user signed in; only a document that is
                         // confirmed missing leads to signOut below.
                         if (error || !doc) {
                             completion(std::nullopt, error);
                             return;
                         }
                         if (doc->exists) {
                             completion(doc->fields, std::nullopt);
                             return;
                         }
                         // Queued, so receivers get it after signOut and the completion below have
                         // run.
                         postLater(NotificationName::userDocumentNotFound);
                         if (self)
                             self->signOut();
                         completion(std::nullopt, managerError(404, QStringLiteral("User document not found")));
                     });
}

// Exchanges the token for a user, checks that the document users/<uid> exists, publishes the state
// and then reads the profile. Success is reported only after that last read has delivered the
// profile, so a valid token alone is not enough.
void FirebaseManager::signInWithCustomToken(const QString& token, SignInCompletion completion)
{
    HostedAuthClient* auth = HostedAuthClient::shared();
    if (!auth) {
        completion(false, AuthError{QStringLiteral("SignIn"), -1, QStringLiteral("Failed to get user")});
        return;
    }
    QPointer<FirebaseManager> self(this);
    auth->signIn(token, [self, completion](std::optional<AuthUser> user, std::optional<AuthError> error) {
        if (error) {
            log(QStringLiteral("Error signing in with custom token: ") + error->description);
            completion(false, error);
            return;
        }
        if (!user || !self) {
            completion(false, AuthError{QStringLiteral("SignIn"), -1, QStringLiteral("Failed to get user")});
            return;
        }
        self->db_->getDocument(
            QStringLiteral("users"), user->uid,
            [self, user, completion](std::optional<DocumentSnapshot> doc, std::optional<AuthError> readError) {
                if (!self)
                    return;
                if (readError || !doc) {
                    log(QStringLiteral("Error checking user document: ") +
                        (readError ? readError->description : QString()));
                    // The authentication client has already accepted the token at this point.
                    // Signing out undoes that, so a sign-in reported as failed does not leave its
                    // user behind as the current one.
                    self->signOut();
                    completion(false, readError);
                    return;
                }
                if (!doc->exists) {
                    // Same undo as for a failed read, but with code 404 and a notification, so
                    // that a missing account can be told from a read that went wrong.
                    self->signOut();
                    postLater(NotificationName::userDocumentNotFound);
                    completion(false, AuthError{QStringLiteral("SignIn"), 404,
                                                QStringLiteral("User document not found in Firestore")});
                    return;
                }
                // Must come before the next two calls: updateAppVersion returns at once and
                // fetchUserData fails while user_ is empty. The listener's report is deferred and
                // cannot be relied on to have set it by now.
                self->setState(user);
                self->updateAppVersion();
                self->fetchUserData([completion](std::optional<QVariantMap> profile, std::optional<AuthError> error) {
                    if (!profile) {
                        completion(false, error);
                        return;
                    }
                    log(QStringLiteral("profile published"));
                    // Queued, so the caller's completion below runs before receivers see the new
                    // profile.
                    postLater(NotificationName::userProfileUpdated, {{QStringLiteral("profile"), *profile}});
                    completion(true, std::nullopt);
                });
            });
    });
}

void FirebaseManager::signOut()
{
    HostedAuthClient* auth = HostedAuthClient::shared();
    if (auth) {
        // When the client refuses, the local state stays as it was, so isLoggedIn keeps agreeing
        // with the client that still holds the user.
        if (const std::optional<AuthError> error = auth->signOut()) {
            log(QStringLiteral("Error signing out: ") + error->description);
            return;
        }
    }
    // Also reached without an authentication client, where clearing the local state is all there
    // is to do. A later report of the same signed-out state emits nothing, because setState
    // compares first.
    setState(std::nullopt);
}

// All plans share the one document app_data/plans, with a field per plan name: asking for "pro"
// where that field holds 500 gives 500. A read error, a missing document or field and an unusable
// value all give none, so the caller cannot tell them apart.
void FirebaseManager::fetchPlanLimit(const QString& planName, PlanLimitCompletion completion)
{
    db_->getDocument(QStringLiteral("app_data"), QStringLiteral("plans"),
                     [planName, completion](std::optional<DocumentSnapshot> doc, std::optional<AuthError>) {
                         if (!doc || !doc->exists || !doc->fields.contains(planName)) {
                             completion(std::nullopt);
                             return;
                         }
                         completion(planLimitValue(doc->fields.value(planName)));
                     });
}

// Asks the authentication client for the user rather than user_, which can lag behind it because
// listener reports are deferred.
void FirebaseManager::fetchUsageStatus(UsageStatusCompletion completion)
{
    HostedAuthClient* auth = HostedAuthClient::shared();
    if (!auth || !auth->currentUser()) {
        completion(std::nullopt, managerError(0, QStringLiteral("User not logged in")));
        return;
    }
    auth->idToken([completion](std::optional<QString> token, std::optional<AuthError> error) {
        if (error) {
            log(QStringLiteral("Error getting ID token for usage status: ") + error->description);
            completion(std::nullopt, error);
            return;
        }
        // No error does not guarantee a token; stopping here avoids a request without usable
        // credentials.
        if (!token || token->isEmpty()) {
            completion(std::nullopt, managerError(0, QStringLiteral("Missing authentication token")));
            return;
        }
        const std::optional<QUrl> url = WebAPI::endpointURL(QString::fromLatin1(WebAPI::Path::userUsageStatus));
        if (!url) {
            completion(std::nullopt, managerError(0, QStringLiteral("Invalid usage status URL")));
            return;
        }
        QNetworkRequest request = WebAPI::makeRequest(*url, WebAPI::shortTimeoutMs);
        WebAPI::setBearerToken(request, *token);
        QNetworkReply* reply = WebAPI::start("GET", request, std::nullopt);
        // The reply is captured for its numeric error code, so it must still exist when this
        // handler runs. The manager is not captured, so the result does not depend on it.
        WebAPI::onFinished(reply, nullptr, [completion, reply](const WebAPI::Response& response) {
            UsageStatusReply r{response.status, response.body, std::nullopt};
            if (response.transportError)
                r.transportError = transportError(reply->error(), *response.transportError);
            const auto [status, error] = readUsageStatus(r);
            completion(status, error);
        });
    });
}

// Nobody waits for the outcome: failures are at most logged and there is no retry here. Signed
// out, it does nothing.
void FirebaseManager::updateAppVersion()
{
    if (!user_)
        return;
    HostedAuthClient* auth = HostedAuthClient::shared();
    if (!auth)
        return;
    // Read before the token is requested, so the callbacks carry the text and need no pointer to
    // the manager.
    const QString version = appVersionString();
    auth->idToken([version](std::optional<QString> token, std::optional<AuthError> error) {
        if (error) {
            log(QStringLiteral("Error getting ID token for app version update: ") + error->description);
            return;
        }
        if (!token || token->isEmpty())
            return;
        const std::optional<QUrl> url = WebAPI::endpointURL(QString::fromLatin1(WebAPI::Path::updateAppVersion));
        if (!url)
            return;
        QNetworkRequest request = WebAPI::makeRequest(*url, WebAPI::defaultTimeoutMs);
        WebAPI::setBearerToken(request, *token);
        const WebAPI::Body body = WebAPI::jsonBody(QJsonObject{{QStringLiteral("appVersion"), version}});
        QNetworkReply* reply = WebAPI::start("POST", request, body);
        WebAPI::onFinished(reply, nullptr, [version](const WebAPI::Response& response) {
            if (response.transportError) {
                log(QStringLiteral("Network error updating app version: ") + *response.transportError);
                return;
            }
            if (!response.status)
                return;
            // Only 200 counts as success here, whereas readUsageStatus accepts the whole 2xx
            // range.
            if (*response.status == 200) {
                log(QStringLiteral("Successfully updated app version via proxy to ") + version);
                return;
            }
            log(QStringLiteral("HTTP error updating app version: ") + QString::number(*response.status));
            if (const std::optional<QString> text = validUtf8(response.body))
                log(QStringLiteral("Response: ") + *text);
        });
    });
}

QString FirebaseManager::appVersionString()
{
    const QString build = AppInfo::buildNumber();
    // The leading :: picks the free function; the member of the same name would hide it and takes
    // no arguments. An empty build number is passed as none and so shows as "?".
    return ::appVersionString(AppInfo::version(), build.isEmpty() ? std::nullopt : std::optional<QString>(build));
}
