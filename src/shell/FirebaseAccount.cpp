/*
 * Passes the account calls on to a FirebaseManager and adapts two of them: a signal becomes a
 * callback, and a success flag with an optional error becomes one optional error that is empty on
 * success.
 */
#include "shell/FirebaseAccount.h"

#include "services/FirebaseManager.h"

FirebaseAccount::FirebaseAccount(FirebaseManager& manager) : manager_(manager) {}

bool FirebaseAccount::isLoggedIn() const
{
    return manager_.isLoggedIn();
}

void FirebaseAccount::observeLoggedIn(QObject* context, std::function<void(bool)> onChange)
{
    // Reports later changes, not the present state, and the connection ends when the context is
    // destroyed.
    QObject::connect(&manager_, &FirebaseManager::isLoggedInChanged, context, [onChange](bool loggedIn) {
        onChange(loggedIn);
    });
}

void FirebaseAccount::fetchUserData(DataCallback completion)
{
    manager_.fetchUserData(std::move(completion));
}

void FirebaseAccount::signIn(const QString& customToken, ResultCallback completion)
{
    manager_.signInWithCustomToken(customToken, [completion](bool success, std::optional<AuthError> error) {
        if (success)
            completion(std::nullopt);
        else
            completion(error.value_or(AuthError{QStringLiteral("SignIn"), 0, QStringLiteral("Sign-in failed")}));
    });
}

void FirebaseAccount::signOut()
{
    manager_.signOut();
}

void FirebaseAccount::fetchUsageStatus(DataCallback completion)
{
    manager_.fetchUsageStatus(std::move(completion));
}

void FirebaseAccount::updateAppVersion()
{
    manager_.updateAppVersion();
}
