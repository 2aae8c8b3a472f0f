/*
 * Keeps one signed-in session with a token service: it exchanges a custom token for a session,
 * renews the ID token on demand and mirrors the lasting part in the keyring. `configure()` starts
 * the keyring read, and until that has answered listeners hear nothing. Token requests get the
 * cached token or queue behind one shared refresh. Sign-in and sign-out both raise `generation_`
 * and answer that queue themselves, so a refresh or keyring answer begun earlier cannot replace
 * the newer session. Each updates session and keyring first, then tells listeners, then the
 * waiting callbacks.
 */
#include "services/RestAuthClient.h"

#include "platform/DebugLog.h"
#include "platform/Endpoints.h"
#include "platform/Keyring.h"
#include "services/WebAPI.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

namespace {

const QString sessionKey = QStringLiteral("session");
// Bounds how long a stalled request can keep its callbacks waiting: on time-out the reply finishes
// with an error, which takes the ordinary failure path.
constexpr int requestTimeoutMs = 30000;

// Replies of the token service that mean the session can never be renewed.
bool sessionIsOver(const QString& message)
{
    static const QStringList ended = {
        QStringLiteral("TOKEN_EXPIRED"),        QStringLiteral("USER_DISABLED"),
        QStringLiteral("USER_NOT_FOUND"),       QStringLiteral("INVALID_REFRESH_TOKEN"),
        QStringLiteral("MISSING_REFRESH_TOKEN"), QStringLiteral("INVALID_GRANT_TYPE"),
        QStringLiteral("PROJECT_NUMBER_MISMATCH"),
    };
    // A prefix match, so a code followed by further text still counts: "TOKEN_EXPIRED : details"
    // ends the session, while the fallback text "HTTP 400" does not.
    for (const QString& m : ended)
        if (message.startsWith(m))
            return true;
    return false;
}

}  // namespace

ServiceReply readServiceReply(QNetworkReply* reply)
{
    const WebAPI::Response response = WebAPI::readResponse(reply);
    ServiceReply r;
    r.status = response.status.value_or(0);
    r.body = response.body;
    r.transportError = response.transportError.value_or(QString());
    // With this text set, `serviceError` reports a reply without a status as a "Network" failure
    // instead of "HTTP 0".
    if (r.status == 0 && r.transportError.isEmpty())
        r.transportError = QStringLiteral("No response");
    return r;
}

// Unreadable input needs no checks of its own: a payload that is not a JSON object parses to an
// empty one, so both id claims come out empty and the result is none. A missing e-mail is accepted
// and left empty.
std::optional<AuthUser> userFromIdToken(const QString& idToken)
{
    const QStringList parts = idToken.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    // JWT parts use the URL-safe base64 alphabet without padding, which the default decoding
    // options do not cover.
    const QByteArray payload = QByteArray::fromBase64(parts.at(1).toLatin1(),
                                                      QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const QJsonObject claims = QJsonDocument::fromJson(payload).object();
    QString uid = claims.value(QStringLiteral("user_id")).toString();
    if (uid.isEmpty())
        uid = claims.value(QStringLiteral("sub")).toString();
    if (uid.isEmpty())
        return std::nullopt;
    return AuthUser{uid, claims.value(QStringLiteral("email")).toString()};
}

AuthError serviceError(const QString& domain, const ServiceReply& reply)
{
    if (!reply.transportError.isEmpty())
        return AuthError{QStringLiteral("Network"), 0, reply.transportError};
    // A body that is not JSON, or has no "error" object, yields empty objects down the chain and
    // so an empty message, which the status text then replaces.
    const QJsonObject error = QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("error")).toObject();
    QString message = error.value(QStringLiteral("message")).toString();
    if (message.isEmpty())
        message = QStringLiteral("HTTP ") + QString::number(reply.status);
    return AuthError{domain, reply.status, message};
}

RestAuthClient::RestAuthClient(QObject* parent)
    : QObject(parent)
    , network_(new QNetworkAccessManager(this))
{
}

RestAuthClient::~RestAuthClient() = default;

void RestAuthClient::configure()
{
    if (configured_)
        return;
    configured_ = true;
    // Remembered so that the answer can tell whether a sign-in or sign-out happened during the
    // read. Without it, a sign-out in that time would be undone by the stored session.
    const quint64 generation = generation_;
    QPointer<RestAuthClient> self(this);
    Keyring::shared().read(sessionKey, [self, generation](std::optional<QString> stored) {
        if (!self)
            return;
        std::optional<Session> restored;
        if (stored && self->generation_ == generation) {
            const QJsonObject o = QJsonDocument::fromJson(stored->toUtf8()).object();
            Session s;
            s.user.uid = o.value(QStringLiteral("uid")).toString();
            s.user.email = o.value(QStringLiteral("email")).toString();
            s.refreshToken = o.value(QStringLiteral("refreshToken")).toString();
            // Both are needed: the id to name the user, the refresh token to get an ID token. The
            // restored session has no ID token yet, so the first `idToken()` call refreshes.
            if (!s.user.uid.isEmpty() && !s.refreshToken.isEmpty())
                restored = s;
        }
        // Called even when nothing usable was stored, since this is what lets listeners get their
        // first report.
        self->finishRestore(restored);
    });
}

void RestAuthClient::finishRestore(std::optional<Session> restored)
{
    // A sign-in that finished while the keyring was answering wins over the stored session.
    if (restored && !session_)
        session_ = std::move(restored);
    restored_ = true;
    notifyListeners();
}

std::optional<AuthUser> RestAuthClient::currentUser() const
{
    if (!session_)
        return std::nullopt;
    return session_->user;
}

// The callback never runs inside this call: ready answers are queued on the event loop, others
// wait for the refresh. Those timers are bound to this object, so they are dropped if it is
// destroyed.
void RestAuthClient::idToken(TokenCallback callback)
{
    if (!session_) {
        QTimer::singleShot(0, this, [callback] { callback(std::nullopt, std::nullopt); });
        return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A token with exactly 300 seconds left is already renewed; with 301 left it is still handed
    // out.
    if (!session_->idToken.isEmpty() && session_->expiry.isValid() &&
        now.secsTo(session_->expiry) > refreshMarginSeconds) {
        QTimer::singleShot(0, this, [callback, token = session_->idToken] { callback(token, std::nullopt); });
        return;
    }
    // Queued before the refresh check, so callers arriving during a refresh share it: three calls
    // in a row send one request and get three answers.
    waitingForToken_.push_back(std::move(callback));
    if (!refreshing_)
        refresh();
}

QNetworkReply* RestAuthClient::post(const QString& url, const QByteArray& contentType, const QByteArray& body)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    // In a header rather than the query, so the key never shows up in an error text.
    request.setRawHeader("X-Goog-Api-Key", Endpoints::backendApiKey().toUtf8());
    // The body holds a custom or refresh token.
    WebAPI::keepRedirectsOnOrigin(request);
    request.setTransferTimeout(requestTimeoutMs);
    return network_->post(request, body);
}

// Needs a session, and no refresh already running. `refreshing_` stays set until the reply is
// handled or a sign-in or sign-out clears it.
void RestAuthClient::refresh()
{
    refreshing_ = true;
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("refresh_token"), session_->refreshToken);
    QNetworkReply* reply = post(Endpoints::tokenBaseURL() + QStringLiteral("/v1/token"),
                                "application/x-www-form-urlencoded",
                                form.toString(QUrl::FullyEncoded).toUtf8());
    const quint64 generation = generation_;
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation] { finishRefresh(reply, generation); });
}

void RestAuthClient::finishRefresh(QNetworkReply* reply, quint64 generation)
{
    reply->deleteLater();
    if (generation != generation_)
        return;  // signed out or in again meanwhile; that path already answered the waiters
    // The flag and the queue are reset before any callback runs, so a callback that asks for a
    // token again joins a fresh queue rather than the one being answered.
    refreshing_ = false;
    std::vector<TokenCallback> waiting;
    waiting.swap(waitingForToken_);

    const ServiceReply r = readServiceReply(reply);
    if (r.ok()) {
        const QJsonObject o = QJsonDocument::fromJson(r.body).object();
        const QString idToken = o.value(QStringLiteral("id_token")).toString();
        const QString refreshToken = o.value(QStringLiteral("refresh_token")).toString();
        // The lifetime is read as a string of digits; anything else, a JSON number included, gives
        // 0 and falls back to 3600 seconds.
        const qint64 expiresIn = o.value(QStringLiteral("expires_in")).toString().toLongLong();
        if (!idToken.isEmpty() && session_) {
            session_->idToken = idToken;
            session_->expiry = QDateTime::currentDateTimeUtc().addSecs(expiresIn > 0 ? expiresIn : 3600);
            // The service may replace the refresh token. The new one must reach the keyring or a
            // restart would use the old one; an unchanged one costs no write.
            if (!refreshToken.isEmpty() && refreshToken != session_->refreshToken) {
                session_->refreshToken = refreshToken;
                storeSession();
            }
            for (auto& cb : waiting)
                cb(idToken, std::nullopt);
            return;
        }
    }
    const AuthError error = r.ok() ? AuthError{QStringLiteral("HostedAuth"), r.status, QStringLiteral("The token reply held no ID token")}
                                   : serviceError(QStringLiteral("HostedAuth"), r);
    debugLog(QStringLiteral("RestAuthClient: token refresh failed: ") + error.description);
    // Network failures, 5xx replies and unlisted messages keep the session, so a later call can
    // try again. The waiters were taken out of the queue above, so they receive this error and not
    // the empty answer `endSession` gives.
    if (r.status >= 400 && r.status < 500 && sessionIsOver(error.description))
        endSession();
    for (auto& cb : waiting)
        cb(std::nullopt, error);
}

// The current session is replaced only once a complete reply has arrived; a failed attempt leaves
// it as it was.
void RestAuthClient::signIn(const QString& customToken, SignInCallback callback)
{
    const QJsonObject request{{QStringLiteral("token"), customToken}, {QStringLiteral("returnSecureToken"), true}};
    QNetworkReply* reply = post(Endpoints::authBaseURL() + QStringLiteral("/v1/accounts:signInWithCustomToken"),
                                "application/json", QJsonDocument(request).toJson(QJsonDocument::Compact));
    connect(reply, &QNetworkReply::finished, this, [this, reply, callback] {
        reply->deleteLater();
        const ServiceReply r = readServiceReply(reply);
        if (!r.ok()) {
            callback(std::nullopt, serviceError(QStringLiteral("HostedAuth"), r));
            return;
        }
        const QJsonObject o = QJsonDocument::fromJson(r.body).object();
        Session s;
        s.idToken = o.value(QStringLiteral("idToken")).toString();
        s.refreshToken = o.value(QStringLiteral("refreshToken")).toString();
        const qint64 expiresIn = o.value(QStringLiteral("expiresIn")).toString().toLongLong();
        s.expiry = QDateTime::currentDateTimeUtc().addSecs(expiresIn > 0 ? expiresIn : 3600);
        // The user comes from the claims inside the token, not from separate fields of the reply.
        const std::optional<AuthUser> user = userFromIdToken(s.idToken);
        if (!user || s.refreshToken.isEmpty()) {
            // A reply that names nobody is neither a result nor an error.
            callback(std::nullopt, std::nullopt);
            return;
        }
        s.user = *user;
        startSession(std::move(s));
        callback(session_->user, std::nullopt);
    });
}

void RestAuthClient::startSession(Session session)
{
    // Makes a refresh still running for the previous session stale. Its handler then returns
    // before clearing `refreshing_`, so the flag is cleared here; otherwise no later refresh would
    // start.
    ++generation_;
    refreshing_ = false;
    std::vector<TokenCallback> waiting;
    waiting.swap(waitingForToken_);
    session_ = std::move(session);
    storeSession();
    notifyListeners();
    for (auto& cb : waiting)
        cb(session_->idToken, std::nullopt);
}

std::optional<AuthError> RestAuthClient::signOut()
{
    endSession();
    return std::nullopt;
}

// Serves both an explicit sign-out and a refresh refused for good. Waiting callers get neither
// token nor error, which `WebAPI::requestIDToken` reports as `noToken`.
void RestAuthClient::endSession()
{
    ++generation_;
    refreshing_ = false;
    std::vector<TokenCallback> waiting;
    waiting.swap(waitingForToken_);
    const bool hadUser = session_.has_value();
    session_.reset();
    // Asked for even with no session in memory, because a sign-out may come before the stored
    // session has been restored.
    Keyring::shared().remove(sessionKey);
    if (hadUser)
        notifyListeners();
    for (auto& cb : waiting)
        cb(std::nullopt, std::nullopt);
}

// Needs a session. The member names must match those `configure()` reads, or the next start finds
// nobody signed in.
void RestAuthClient::storeSession()
{
    const QJsonObject o{{QStringLiteral("uid"), session_->user.uid},
                        {QStringLiteral("email"), session_->user.email},
                        {QStringLiteral("refreshToken"), session_->refreshToken}};
    Keyring::shared().write(sessionKey, QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

HostedAuthClient::ListenerHandle RestAuthClient::addStateListener(StateListener listener)
{
    const ListenerHandle handle = nextHandle_++;
    listeners_.emplace(handle, std::move(listener));
    // The first report waits for the stored session, so nobody sees a false "signed out".
    if (restored_) {
        // Queued so the caller holds its handle before the listener first runs. The lookup by
        // handle skips a listener removed in between, and the user is read at delivery, not at
        // registration.
        QTimer::singleShot(0, this, [this, handle] {
            auto it = listeners_.find(handle);
            if (it != listeners_.end())
                it->second(currentUser());
        });
    }
    return handle;
}

void RestAuthClient::removeStateListener(ListenerHandle handle) { listeners_.erase(handle); }

void RestAuthClient::notifyListeners()
{
    // A sign-in completed before the keyring answers is not lost: `finishRestore` reports it once
    // the answer is in.
    if (!restored_)
        return;
    const std::optional<AuthUser> user = currentUser();
    // Copy: a listener may add or remove listeners.
    const auto listeners = listeners_;
    // A listener added during the round is not in the copy and waits for the next change; one
    // removed by an earlier listener is still in it, so the live map is checked before each call.
    for (const auto& [handle, listener] : listeners)
        if (listeners_.count(handle))
            listener(user);
}
