/*
 * Answers the auth interface from plain fields that a test sets directly, plus a map of listeners.
 * Token, sign-in and first listener answers copy those fields when asked and arrive from the event
 * loop, so a later edit changes only later requests. Writing to `user` tells no listener; call
 * `notify()` afterwards, as `signOut()` does itself.
 */
#pragma once

#include "services/HostedAuthClient.h"

#include <QMap>
#include <QTimer>

#include <memory>

// An authentication client for tests: a settable current user and a scripted ID-token answer,
// given later on the event loop like the real client does. Install it with `FakeAuthClient::install()`.
class FakeAuthClient : public HostedAuthClient {
public:
    std::optional<AuthUser> user;
    std::optional<QString> token;
    std::optional<AuthError> tokenError;
    int tokenRequests = 0;

    static std::shared_ptr<FakeAuthClient> install(std::optional<AuthUser> user = AuthUser{QStringLiteral("uid-1"), QStringLiteral("ada@example.org")},
                                                   std::optional<QString> token = QStringLiteral("id-token-1"))
    {
        auto fake = std::make_shared<FakeAuthClient>();
        fake->user = std::move(user);
        fake->token = std::move(token);
        HostedAuthClient::install(fake);
        return fake;
    }

    void configure() override {}
    std::optional<AuthUser> currentUser() const override { return user; }
    void idToken(TokenCallback callback) override
    {
        ++tokenRequests;
        // An error wins over the token: with both set, the callback gets no token and the error.
        QTimer::singleShot(0, [callback, t = token, e = tokenError] { callback(e ? std::nullopt : t, e); });
    }
    void signIn(const QString&, SignInCallback callback) override
    {
        // Reports `user` as it stands and leaves the state alone, so listeners hear nothing.
        QTimer::singleShot(0, [callback, u = user] { callback(u, std::nullopt); });
    }
    std::optional<AuthError> signOut() override
    {
        user.reset();
        notify();
        return std::nullopt;
    }
    ListenerHandle addStateListener(StateListener listener) override
    {
        // Handles count up from 1, so 0 is never given out.
        const ListenerHandle handle = ++lastHandle_;
        listeners_.insert(handle, listener);
        // The first call comes after the handle has been returned to the caller.
        QTimer::singleShot(0, [listener, u = user] { listener(u); });
        return handle;
    }
    void removeStateListener(ListenerHandle handle) override { listeners_.remove(handle); }

    void notify()
    {
        for (const auto& listener : std::as_const(listeners_))
            listener(user);
    }

private:
    ListenerHandle lastHandle_ = 0;
    QMap<ListenerHandle, StateListener> listeners_;
};
