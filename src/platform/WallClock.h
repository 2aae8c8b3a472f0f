#pragma once

#include <QDateTime>

// The time the app dates its records by and sorts them into "Today", "Yesterday" and so on.
// Tests start it at a fixed moment (a midday), so that nothing they check depends on the time of
// day they run at. Safe from any thread.
namespace WallClock {

// Now, in UTC.
QDateTime now();

// From here on now() is `start` plus the time that passed since this call.
void startAtForTesting(const QDateTime& start);

}  // namespace WallClock
