/*
 * Gives the real UTC time until a test sets a start, then that start plus the elapsed time; one
 * mutex guards the shared state.
 */
#include "platform/WallClock.h"

#include <QElapsedTimer>

#include <mutex>

namespace {

struct FixedStart {
    std::mutex mutex;
    bool set = false;
    QDateTime start;
    QElapsedTimer since;
};

FixedStart& fixedStart()
{
    static FixedStart fixed;
    return fixed;
}

}  // namespace

QDateTime WallClock::now()
{
    FixedStart& fixed = fixedStart();
    std::lock_guard lock(fixed.mutex);
    if (!fixed.set)
        return QDateTime::currentDateTimeUtc();
    // QElapsedTimer prefers a monotonic clock, so changing the system time does not move the
    // test's time.
    return fixed.start.addMSecs(fixed.since.elapsed());
}

void WallClock::startAtForTesting(const QDateTime& start)
{
    FixedStart& fixed = fixedStart();
    std::lock_guard lock(fixed.mutex);
    fixed.set = true;
    fixed.start = start.toUTC();
    fixed.since.start();
}
