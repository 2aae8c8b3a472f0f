/*
 * Doubles for the account service and the status bar that a view model under test talks to.
 * Requests such as signIn or showPopover add their name to a calls list, and answers come from
 * public fields, so a test sets the fields, runs the code and compares the list. The account's
 * completions run inside the call itself, before it returns.
 */
#pragma once

#include "app/AccountService.h"
#include "app/StatusBarControl.h"

#include <QPointer>
#include <QStringList>

#include <vector>

// An account manager whose answers the test sets and whose calls it records.
class FakeAccount : public AccountService {
public:
    bool loggedIn = false;
    QStringList calls;
    QString lastToken;
    std::optional<QVariantMap> userData;
    std::optional<AuthError> userDataError;
    std::optional<AuthError> signInError;
    std::optional<QVariantMap> usageStatus;
    std::optional<AuthError> usageError;
    std::vector<std::pair<QPointer<QObject>, std::function<void(bool)>>> observers;

    bool isLoggedIn() const override { return loggedIn; }
    void observeLoggedIn(QObject* context, std::function<void(bool)> onChange) override
    {
        // Registering does not report the current state; a handler runs first at the next
        // setLoggedIn.
        observers.emplace_back(context, std::move(onChange));
    }
    void setLoggedIn(bool value)
    {
        loggedIn = value;
        // The QPointer turns null once its context is destroyed, so that observer is skipped.
        for (auto& [context, handler] : observers)
            if (context)
                handler(value);
    }
    void fetchUserData(DataCallback completion) override
    {
        calls << QStringLiteral("fetchUserData");
        completion(userData, userDataError);
    }
    void signIn(const QString& customToken, ResultCallback completion) override
    {
        calls << QStringLiteral("signIn");
        lastToken = customToken;
        // An empty signInError means success. Even then loggedIn stays as the test left it.
        completion(signInError);
    }
    void signOut() override
    {
        calls << QStringLiteral("signOut");
        // Unlike setLoggedIn, this tells no observer.
        loggedIn = false;
    }
    void fetchUsageStatus(DataCallback completion) override
    {
        calls << QStringLiteral("fetchUsageStatus");
        completion(usageStatus, usageError);
    }
    void updateAppVersion() override { calls << QStringLiteral("updateAppVersion"); }
};

// Records what the state asks of the status bar.
class RecordingStatusBar : public StatusBarControl {
public:
    QStringList calls;
    bool shown = false;
    bool hasItem = true;

    bool hasStatusItem() const override { return hasItem; }
    bool isPopoverShown() const override { return shown; }
    void showPopover() override { calls << QStringLiteral("showPopover"); shown = true; }
    void closePopover() override { calls << QStringLiteral("closePopover"); shown = false; }
    void showHistory() override { calls << QStringLiteral("showHistory"); shown = true; }
    // Loading and results are recorded without changing shown, unlike the calls above.
    void showLoading() override { calls << QStringLiteral("showLoading"); }
    void showResult(const QString&) override { calls << QStringLiteral("showResult"); }
    void showCaptureFailure(const QString& reason) override
    {
        calls << QStringLiteral("showCaptureFailure");
        // Reasons are kept apart, so calls holds method names only.
        captureFailures << reason;
        shown = true;
    }
    QStringList captureFailures;
    void activateApplication() override { calls << QStringLiteral("activate"); }
};
