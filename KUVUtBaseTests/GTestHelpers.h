// SPDX-License-Identifier: MIT
#ifndef KUVUTBASETESTS_GTESTHELPERS_H
#define KUVUTBASETESTS_GTESTHELPERS_H

// GoogleTest helpers, header-only (they add nothing to the library):
// - readable output for Qt values and spies: failure messages show "abc" instead of a byte
//   dump, and `ASSERT_TRUE(spy.wait(100)) << spy;` prints what the spy recorded;
// - assertions that wait and, when they fail, say what happened instead:
//   EXPECT_TRUE(KUVUtBaseTests::EmitsWithin(spy, 1000)).
// Include it before the tests that use them. A value of a user's type prints through that
// type's QDebug operator<<, when one is declared where the type is.

#include "KUVSignalSpy.h"

#include <QtCore/QByteArray>
#include <QtCore/QDebug>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <ostream>
#include <sstream>
#include <string>

namespace KUVUtBaseTestsPrinters {

template <typename T> std::string debugText(const T &value)
{
    QString text;
    QDebug(&text).nospace() << value;
    return text.toStdString();
}

} // namespace KUVUtBaseTestsPrinters

// GoogleTest finds these by argument-dependent lookup, so they live beside the Qt types.

/// "text", quoted and escaped as QDebug does.
inline void PrintTo(const QString &value, std::ostream *os)
{
    *os << KUVUtBaseTestsPrinters::debugText(value);
}

/// "bytes", quoted, with non-printable bytes escaped as QDebug does.
inline void PrintTo(const QByteArray &value, std::ostream *os)
{
    *os << KUVUtBaseTestsPrinters::debugText(value);
}

/// QVariant(type, value), or QVariant(Invalid).
inline void PrintTo(const QVariant &value, std::ostream *os)
{
    *os << KUVUtBaseTestsPrinters::debugText(value);
}

/// One recorded emission: (value, value, ...).
inline void PrintTo(const QList<QVariant> &emission, std::ostream *os)
{
    *os << '(';
    for (qsizetype i = 0; i < emission.size(); ++i) {
        if (i > 0)
            *os << ", ";
        PrintTo(emission.at(i), os);
    }
    *os << ')';
}

/// A whole record: [(...), (...)].
inline void PrintTo(const QList<QList<QVariant>> &record, std::ostream *os)
{
    *os << '[';
    for (qsizetype i = 0; i < record.size(); ++i) {
        if (i > 0)
            *os << ", ";
        PrintTo(record.at(i), os);
    }
    *os << ']';
}

/// The signal, whether the spy is attached, and every recorded emission with its values (as
/// `qDebug() << spy` shows them), so that `ASSERT_TRUE(spy.wait(100)) << spy;` works.
inline std::ostream &operator<<(std::ostream &os, const KUVSignalSpy &spy)
{
    return os << KUVUtBaseTestsPrinters::debugText(spy);
}

inline void PrintTo(const KUVSignalSpy &spy, std::ostream *os)
{
    *os << spy;
}

namespace KUVUtBaseTests {

namespace Detail {

// "#0 (QVariant(int, 1)); #1 (QVariant(int, 2))"
inline std::string listEmissions(const QList<QList<QVariant>> &record)
{
    std::ostringstream text;
    for (qsizetype i = 0; i < record.size(); ++i) {
        text << (i == 0 ? "" : "; ") << '#' << i << ' ';
        PrintTo(record.at(i), &text);
    }
    return text.str();
}

inline std::string signalOf(const KUVSignalSpy &spy)
{
    return spy.signal().toStdString();
}

inline ::testing::AssertionResult notAttached()
{
    return ::testing::AssertionFailure()
        << "the spy is not attached to any signal (see the warning given when it was made)";
}

} // namespace Detail

/// Runs spy.wait(ms): succeeds when an emission arrives during the call. On failure the message
/// names the signal and the limit and lists what had been recorded before.
inline ::testing::AssertionResult EmitsWithin(KUVSignalSpy &spy, int ms = 5000)
{
    if (!spy.isValid())
        return Detail::notAttached();
    const qsizetype before = spy.count();
    if (spy.wait(ms))
        return ::testing::AssertionSuccess()
            << "an emission of " << Detail::signalOf(spy) << " within " << ms << " ms";
    const QList<QList<QVariant>> record = spy.snapshot();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "no emission of " << Detail::signalOf(spy) << " within " << ms << " ms; ";
    if (before == 0)
        return failure << "none recorded before the wait";
    return failure << before << " recorded before the wait: " << Detail::listEmissions(record);
}

/// Runs spy.waitForCount(n, ms): succeeds once @p n emissions were recorded in all. On failure
/// the message names the signal and the limit and lists every recorded emission.
inline ::testing::AssertionResult RecordsWithin(KUVSignalSpy &spy, qsizetype n, int ms = 5000)
{
    if (!spy.isValid())
        return Detail::notAttached();
    const bool reached = spy.waitForCount(int(std::clamp<qsizetype>(n, INT_MIN, INT_MAX)), ms);
    const QList<QList<QVariant>> record = spy.snapshot();
    ::testing::AssertionResult result
        = reached ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
    result << record.size() << " of " << n << " emissions of " << Detail::signalOf(spy)
           << " within " << ms << " ms";
    if (!reached && !record.isEmpty())
        result << ": " << Detail::listEmissions(record);
    return result;
}

} // namespace KUVUtBaseTests

#endif // KUVUTBASETESTS_GTESTHELPERS_H
