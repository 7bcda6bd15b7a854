// SPDX-License-Identifier: MIT
#ifndef KUVUTBASETESTS_DOCTESTHELPERS_H
#define KUVUTBASETESTS_DOCTESTHELPERS_H

/// \file DoctestHelpers.h
/// doctest helpers, header-only:
///
/// - The helpers of HelperTexts.h under their names in namespace KUVUtBaseTests:
///   `CHECK(KUVUtBaseTests::EmitsWithin(spy, 100ms));` (and `REQUIRE`) passes, or fails with the
///   text a GoogleTest user reads, as the expression's value.
/// - Printers (doctest::StringMaker) for QString, QByteArray, QVariant, a recorded entry and
///   KUVSignalSpy; Qt's enums print by their keys.
/// - KUVUtBaseTests::ExpectedMessages, which fails the running test at the end of its scope.
///
/// KUVUtBaseTests::DoctestMain gives a program its main(), with the application object and the
/// strict mode.

#include "HelperTexts.h"

#include <doctest/doctest.h>

#include <string>

namespace doctest {

/// Prints a QString for doctest: "text", quoted and escaped as QDebug does.
template <> struct StringMaker<QString>
{
    /// The text.
    static String convert(const QString &value)
    {
        return KUVUtBaseTestsPrinters::debugText(value).c_str();
    }
};

/// Prints a QByteArray for doctest: "bytes", quoted, non-printable bytes escaped as QDebug does.
template <> struct StringMaker<QByteArray>
{
    /// The text.
    static String convert(const QByteArray &value)
    {
        return KUVUtBaseTestsPrinters::debugText(value).c_str();
    }
};

/// Prints a QVariant for doctest: QVariant(type, value), or QVariant(Invalid).
template <> struct StringMaker<QVariant>
{
    /// The text.
    static String convert(const QVariant &value)
    {
        return KUVUtBaseTestsPrinters::valueText(value).c_str();
    }
};

/// Prints one recorded emission for doctest: (value, value, ...).
template <> struct StringMaker<QList<QVariant>>
{
    /// The text.
    static String convert(const QList<QVariant> &emission)
    {
        return KUVUtBaseTestsPrinters::entryText(emission).c_str();
    }
};

/// Prints a spy for doctest as `qDebug() << spy` shows it.
template <> struct StringMaker<KUVSignalSpy>
{
    /// The text.
    static String convert(const KUVSignalSpy &spy)
    {
        return KUVUtBaseTestsPrinters::debugText(spy).c_str();
    }
};

} // namespace doctest

namespace KUVUtBaseTests {

/// \cond internal
namespace Detail {

// How doctest adds a failure at a given place. A strict-mode failure from another thread waits
// for the thread that runs the tests, as under Catch2 (see KUVUtBaseTests::DoctestMain).
struct DoctestReport : ThreadBoundReport<DoctestReport>
{
    static void failAt(const char *file, int line, const std::string &text)
    {
        ADD_FAIL_CHECK_AT(file ? file : "(unknown)", line > 0 ? line : 0, text);
    }
    // Defined by KUVUtBaseTests::DoctestMain.
    static void handOverToTestThread(const char *file, int line, const std::string &text);
};

} // namespace Detail
/// \endcond

// The helpers of HelperTexts.h, as KUVUtBaseTests::EmitsWithin() and so on.
using namespace Helpers;

/// A KUVMessageCapture that fails the running test at the end of its scope, at the line where it
/// was made, when one of its expectations is unmet (see MetExpectations()).
using ExpectedMessages = Detail::BasicExpectedMessages<Detail::DoctestReport>;

} // namespace KUVUtBaseTests

#endif // KUVUTBASETESTS_DOCTESTHELPERS_H
