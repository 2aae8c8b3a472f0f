#pragma once

#include <QtGlobal>

#include <chrono>
#include <optional>

// The sign-in page hands its custom token back through the app's URL scheme, which any web
// page or program can open. A token is therefore taken only while a sign-in that the user
// started from the app is pending: for ten minutes after the sign-in page was opened, and once.
// Otherwise a page could sign the user into someone else's account.
class PendingSignIn {
public:
    static constexpr qint64 lifetimeMs = 10 * 60 * 1000;

    // A steady clock's now, in milliseconds (a change of the wall clock moves nothing).
    static qint64 nowMs()
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }

    // The sign-in page was opened at `nowMs` (milliseconds on a steady clock).
    void start(qint64 nowMs) { startedAtMs_ = nowMs; }
    // True when a sign-in is pending at `nowMs`; it is used up either way.
    bool take(qint64 nowMs)
    {
        const bool pending = isPending(nowMs);
        startedAtMs_.reset();
        return pending;
    }
    bool isPending(qint64 nowMs) const
    {
        return startedAtMs_ && nowMs >= *startedAtMs_ && nowMs - *startedAtMs_ <= lifetimeMs;
    }

private:
    std::optional<qint64> startedAtMs_;
};
