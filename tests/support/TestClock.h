#pragma once

#include "platform/WallClock.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

// The app's clock in tests. The test main starts it at midday of a fixed day, so that a record
// made "an hour ago" is from today whatever the hour the tests run at; a test that needs
// another moment holds a TestClock, and the midday comes back when it goes.
class TestClock {
public:
    // 17 June 2026, 12:00 local time.
    static QDateTime midday() { return QDateTime(QDate(2026, 6, 17), QTime(12, 0)); }

    explicit TestClock(const QDateTime& start) { WallClock::startAtForTesting(start); }
    ~TestClock() { WallClock::startAtForTesting(midday()); }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;
};
