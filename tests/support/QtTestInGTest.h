#pragma once
// Included ahead of every test source. Qt's QTRY_* checks report to Qt's own test runner: under
// GoogleTest a failed one only prints a line and returns, and the case is counted as passed.
// These forms fail the GoogleTest case instead. The wait is at least 20 s, so a loaded machine
// does not turn a slow success into a failure (a success still ends the wait at once).

#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <algorithm>

#undef QTRY_VERIFY_WITH_TIMEOUT
#undef QTRY_VERIFY
#undef QTRY_COMPARE_WITH_TIMEOUT
#undef QTRY_COMPARE

#define QTRY_VERIFY_WITH_TIMEOUT(expr, timeout)                                                          \
    ASSERT_TRUE(QTest::qWaitFor([&]() -> bool { return bool(expr); }, std::max(int(timeout), 20000))) \
        << "never true: " #expr
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, 20000)
#define QTRY_COMPARE_WITH_TIMEOUT(expr, expected, timeout)                                             \
    do {                                                                                               \
        (void)QTest::qWaitFor([&]() -> bool { return (expr) == (expected); }, std::max(int(timeout), 20000)); \
        ASSERT_EQ(expr, expected);                                                                     \
    } while (false)
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, 20000)

// The same with the failure message naming the condition.
#define WAIT_TRUE(condition, timeoutMs)                                                                    \
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(condition); }, std::max(int(timeoutMs), 20000))) \
        << "waited for " #condition
#define WAIT_EQ(actual, expected, timeoutMs)                                                                 \
    ASSERT_TRUE(QTest::qWaitFor([&] { return (actual) == (expected); }, std::max(int(timeoutMs), 20000))) \
        << "waited for " #actual " == " #expected

#include <QElapsedTimer>

// Milliseconds from `since` until `done` holds (the event loop runs meanwhile), or -1 when it
// does not within `timeoutMs`. A test of a delay measures when the thing happened rather than
// looking at a fixed moment, which a loaded machine reaches late.
template <typename Done>
inline qint64 msUntil(const QElapsedTimer& since, Done done, int timeoutMs = 20000)
{
    return QTest::qWaitFor(done, timeoutMs) ? since.elapsed() : -1;
}
