/*
 * Puts a FirebaseManager behind the AccountService interface, so that its callers depend on the
 * interface alone.
 */
#pragma once

#include "app/AccountService.h"

class FirebaseManager;

// The account manager as the application state sees it.
class FirebaseAccount : public AccountService {
public:
    explicit FirebaseAccount(FirebaseManager& manager);

    bool isLoggedIn() const override;
    void observeLoggedIn(QObject* context, std::function<void(bool)> onChange) override;
    void fetchUserData(DataCallback completion) override;
    void signIn(const QString& customToken, ResultCallback completion) override;
    void signOut() override;
    void fetchUsageStatus(DataCallback completion) override;
    void updateAppVersion() override;

private:
    // Held by reference and not owned, so the manager must outlive this object.
    FirebaseManager& manager_;
};
