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
