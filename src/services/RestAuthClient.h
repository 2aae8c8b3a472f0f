#pragma once

#include "services/HostedAuthClient.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>

#include <map>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

// The hosted authentication service over its public REST protocol: a custom token is
// exchanged for an ID token, a refresh token and an expiry; the ID token is renewed with the
// refresh token shortly before it expires. The session (user id, e-mail, refresh token) is
// kept in the keyring so a restart stays signed in; the ID token lives in memory only.
// Addresses and the API key come from Endpoints. Main thread only.
class RestAuthClient : public QObject, public HostedAuthClient {
    Q_OBJECT
public:
    explicit RestAuthClient(QObject* parent = nullptr);
    ~RestAuthClient() override;

    void configure() override;
    std::optional<AuthUser> currentUser() const override;
    void idToken(TokenCallback callback) override;
    void signIn(const QString& customToken, SignInCallback callback) override;
    std::optional<AuthError> signOut() override;
    ListenerHandle addStateListener(StateListener listener) override;
    void removeStateListener(ListenerHandle handle) override;

    // An ID token is renewed when less than this is left of its life.
    static constexpr int refreshMarginSeconds = 300;

private:
    struct Session {
        AuthUser user;
        QString idToken;
        QString refreshToken;
        QDateTime expiry;  // of idToken; invalid when there is none yet
    };

    void finishRestore(std::optional<Session> restored);
    void startSession(Session session);
    void endSession();
    void storeSession();
    void refresh();
    void finishRefresh(QNetworkReply* reply, quint64 generation);
    void notifyListeners();
    QNetworkReply* post(const QString& url, const QByteArray& contentType, const QByteArray& body);

    QNetworkAccessManager* network_;
    std::optional<Session> session_;
    quint64 generation_ = 0;  // bumped on every sign-in and sign-out; stale replies are dropped
    bool configured_ = false;
    bool restored_ = false;
    bool refreshing_ = false;
    std::vector<TokenCallback> waitingForToken_;
    std::map<ListenerHandle, StateListener> listeners_;
    ListenerHandle nextHandle_ = 1;
};

// The user named by an ID token's claims ("user_id" or "sub", and "email"); none when the
// token is not a readable JWT or names nobody. The signature is the service's business.
std::optional<AuthUser> userFromIdToken(const QString& idToken);

// A finished reply of the hosted backend: the HTTP status (0 when none arrived), the body, and
// the transport failure (refused, cut mid-body, timed out) when the exchange failed.
struct ServiceReply {
    int status = 0;
    QByteArray body;
    QString transportError;

    bool ok() const { return transportError.isEmpty() && status >= 200 && status < 300; }
};
ServiceReply readServiceReply(QNetworkReply* reply);

// The backend's error reply {"error": {"code", "message"}}, or a transport failure (domain
// "Network"), as an error object; "HTTP <status>" when the body says nothing.
AuthError serviceError(const QString& domain, const ServiceReply& reply);
