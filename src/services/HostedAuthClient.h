#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The hosted authentication service as the app uses it: current user, ID tokens, custom-token
// sign-in, sign-out and a state listener. The program installs its REST implementation at
// start-up; tests install fakes. Completions run on the main thread.
struct AuthUser {
    QString uid;
    QString email;
};

struct AuthError {
    QString domain;
    int code = 0;
    QString description;
};

class HostedAuthClient {
public:
    using TokenCallback = std::function<void(std::optional<QString> token, std::optional<AuthError> error)>;
    using SignInCallback = std::function<void(std::optional<AuthUser> user, std::optional<AuthError> error)>;
    using StateListener = std::function<void(std::optional<AuthUser> user)>;
    using ListenerHandle = quint64;

    virtual ~HostedAuthClient() = default;

    // The installed client (never null once the app or a test has installed one).
    static HostedAuthClient* shared();
    static void install(std::shared_ptr<HostedAuthClient> client);

    virtual void configure() = 0;
    virtual std::optional<AuthUser> currentUser() const = 0;
    // Answers later, on the main thread, with a token, an error, or neither.
    virtual void idToken(TokenCallback callback) = 0;
    virtual void signIn(const QString& customToken, SignInCallback callback) = 0;
    // Returns no error on success (the current user is then none).
    virtual std::optional<AuthError> signOut() = 0;
    // Called once soon after registration and on every change of the signed-in user.
    virtual ListenerHandle addStateListener(StateListener listener) = 0;
    virtual void removeStateListener(ListenerHandle handle) = 0;
};
