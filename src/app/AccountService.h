#pragma once

#include "services/HostedAuthClient.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

// What the application state uses of the account manager: login state, the user's document,
// custom-token sign-in, sign-out, usage status and the version report. The account manager
// implements it (the shell adapts it); tests give a fake. Callbacks run on the main thread,
// except where the account manager documents otherwise.
class AccountService {
public:
    using DataCallback = std::function<void(std::optional<QVariantMap> data, std::optional<AuthError> error)>;
    using ResultCallback = std::function<void(std::optional<AuthError> error)>;  // no error: success

    virtual ~AccountService() = default;

    virtual bool isLoggedIn() const = 0;
    // Every later change of the login state, delivered on the main thread while `context` lives.
    virtual void observeLoggedIn(QObject* context, std::function<void(bool loggedIn)> onChange) = 0;
    // Reads the signed-in user's document. Error code 404: the document does not exist.
    virtual void fetchUserData(DataCallback completion) = 0;
    // Signs in with a custom token and finishes the account manager's own sign-in handling.
    virtual void signIn(const QString& customToken, ResultCallback completion) = 0;
    virtual void signOut() = 0;
    // The usage status from the web API (the account manager obtains the user's ID token):
    // a dictionary, or a failure.
    virtual void fetchUsageStatus(DataCallback completion) = 0;
    // Reports the application's version; does nothing without a signed-in user.
    virtual void updateAppVersion() = 0;
};
