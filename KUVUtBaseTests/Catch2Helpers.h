// SPDX-License-Identifier: MIT
#ifndef KUVUTBASETESTS_CATCH2HELPERS_H
#define KUVUTBASETESTS_CATCH2HELPERS_H

/// \file Catch2Helpers.h
/// Catch2 helpers, header-only, for Catch2 v3 (`catch2/catch_test_macros.hpp`) and v2 (the
/// single header `catch2/catch.hpp`), whichever the program has:
///
/// - The helpers of HelperTexts.h under their names in namespace KUVUtBaseTests:
///   `CHECK(KUVUtBaseTests::EmitsWithin(spy, 100ms));` (and `REQUIRE`) passes, or fails with the
///   text a GoogleTest user reads, as the expression's value.
/// - Printers (Catch::StringMaker) for QString, QByteArray, QVariant, a recorded entry and
///   KUVSignalSpy; Qt's enums print by their keys.
/// - KUVUtBaseTests::ExpectedMessages, which fails the running test at the end of its scope.
///
/// KUVUtBaseTests::Catch2Main gives a program its main(), with the application object and the
/// strict mode.

#include "HelperTexts.h"

#if !defined(CATCH_VERSION_MAJOR)
#if __has_include(<catch2/catch_test_macros.hpp>)
#include <catch2/catch_test_macros.hpp>
#include <catch2/catch_tostring.hpp>
#else
#include <catch2/catch.hpp>
#endif
#endif

#include <string>

namespace Catch {

/// Prints a QString for Catch2: "text", quoted and escaped as QDebug does.
template <> struct StringMaker<QString>
{
    /// The text.
    static std::string convert(const QString &value)
    {
        return KUVUtBaseTestsPrinters::debugText(value);
    }
};

/// Prints a QByteArray for Catch2: "bytes", quoted, non-printable bytes escaped as QDebug does.
template <> struct StringMaker<QByteArray>
{
    /// The text.
    static std::string convert(const QByteArray &value)
    {
        return KUVUtBaseTestsPrinters::debugText(value);
    }
};

/// Prints a QVariant for Catch2: QVariant(type, value), or QVariant(Invalid).
template <> struct StringMaker<QVariant>
{
    /// The text.
    static std::string convert(const QVariant &value)
    {
        return KUVUtBaseTestsPrinters::valueText(value);
    }
};

/// Prints one recorded emission for Catch2: (value, value, ...).
template <> struct StringMaker<QList<QVariant>>
{
    /// The text.
    static std::string convert(const QList<QVariant> &emission)
    {
        return KUVUtBaseTestsPrinters::entryText(emission);
    }
};

/// Prints a spy for Catch2 as `qDebug() << spy` shows it.
template <> struct StringMaker<KUVSignalSpy>
{
    /// The text.
    static std::string convert(const KUVSignalSpy &spy)
    {
        return KUVUtBaseTestsPrinters::debugText(spy);
    }
};

} // namespace Catch

namespace KUVUtBaseTests {

/// \cond internal
namespace Detail {

// How Catch2 adds a failure at a given place. Its assertions belong to the thread that runs
// the tests: a strict-mode failure from another thread waits for that thread (see
// KUVUtBaseTests::Catch2Main).
struct Catch2Report : ThreadBoundReport<Catch2Report>
{
    static void failAt(const char *file, int line, const std::string &text)
    {
        Catch::AssertionHandler handler(
            "FAIL_CHECK",
            Catch::SourceLineInfo(file ? file : "(unknown)", std::size_t(line > 0 ? line : 0)),
            Catch::StringRef(), Catch::ResultDisposition::ContinueOnFailure);
        handler.handleMessage(Catch::ResultWas::ExplicitFailure, std::string(text));
        handler.complete();
    }
    // Defined by KUVUtBaseTests::Catch2Main.
    static void handOverToTestThread(const char *file, int line, const std::string &text);
};

} // namespace Detail
/// \endcond

// The helpers of HelperTexts.h, as KUVUtBaseTests::EmitsWithin() and so on.
using namespace Helpers;

/// A KUVMessageCapture that fails the running test at the end of its scope, at the line where it
/// was made, when one of its expectations is unmet (see MetExpectations()).
using ExpectedMessages = Detail::BasicExpectedMessages<Detail::Catch2Report>;

} // namespace KUVUtBaseTests

#endif // KUVUTBASETESTS_CATCH2HELPERS_H
