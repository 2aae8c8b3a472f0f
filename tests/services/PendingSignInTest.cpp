/*
 * Checks that a pending sign-in accepts one token from its start up to and including lifetimeMs
 * later, using made-up millisecond times instead of a real clock.
 */
#include "services/PendingSignIn.h"

#include <gtest/gtest.h>

TEST(PendingSignIn, TokenIsTakenOnceWithinTenMinutesOfOpeningThePage)
{
    struct Case {
        const char* name;
        std::optional<qint64> openedAt;  // none: the page was never opened
        qint64 arrivesAt;
        bool accepted;
    };
    const qint64 t0 = 5'000'000;
    const std::vector<Case> cases = {
        {"never opened", std::nullopt, t0, false},
        {"at once", t0, t0, true},
        {"after nine minutes", t0, t0 + 9 * 60 * 1000, true},
        {"at ten minutes", t0, t0 + PendingSignIn::lifetimeMs, true},
        {"just after ten minutes", t0, t0 + PendingSignIn::lifetimeMs + 1, false},
        {"clock before the opening", t0, t0 - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PendingSignIn pending;
        if (c.openedAt)
            pending.start(*c.openedAt);
        EXPECT_EQ(pending.take(c.arrivesAt), c.accepted);
        // The time is the same as in the first call, so in the accepted cases it is the earlier
        // take, not a late arrival, that makes this one fail.
        EXPECT_FALSE(pending.take(c.arrivesAt)) << "a second URL is never taken";
    }

    // Opening the page again starts a new window.
    PendingSignIn pending;
    pending.start(t0);
    EXPECT_FALSE(pending.take(t0 + PendingSignIn::lifetimeMs + 5));
    // The take below comes 10 ms after this start but 20 ms past the first window, so only the
    // restart can make it succeed.
    pending.start(t0 + PendingSignIn::lifetimeMs + 10);
    EXPECT_TRUE(pending.take(t0 + PendingSignIn::lifetimeMs + 20));
}
