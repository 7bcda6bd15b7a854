// SPDX-License-Identifier: MIT
// The helper cases of every framework (HelperCases.h), as doctest gives them, and the adapter's
// printers.
#include <KUVUtBaseTests/DoctestHelpers.h>

#include "HelperCases.h"

using namespace std::chrono_literals;

TEST_CASE("The helpers give the texts of every framework")
{
    KUV_CHECK_HELPER_CASES();
}

TEST_CASE("A helper is a doctest check, and Qt values print as QDebug shows them")
{
    NamedSpy named;
    QTimer::singleShot(0, &named.object,
                       [&named] { named.object.setObjectName(QStringLiteral("a\"b")); });
    REQUIRE(KUVUtBaseTests::EmitsWithin(named.spy, 10s));
    CHECK_FALSE(KUVUtBaseTests::EmitsWithin(named.spy, 1ms));
    CHECK(doctest::toString(named.object.objectName()) == "\"a\\\"b\"");
    CHECK(doctest::toString(QByteArray("x\n")) == "\"x\\n\"");
    CHECK(doctest::toString(named.spy.snapshot().at(0)) == "(QVariant(QString, \"a\\\"b\"))");
    CHECK(doctest::toString(QVariant()) == "QVariant(Invalid)");
}

// Run on purpose by the tests that check the strict mode's report (tests/CMakeLists.txt).
TEST_CASE("A warning from a worker fails the test" * doctest::skip())
{
    CHECK(warnFromAWorker());
}

TEST_CASE("An unmet expectation fails at the end of its scope" * doctest::skip())
{
    KUVUtBaseTests::ExpectedMessages messages;
    messages.expect(QtWarningMsg, QStringLiteral("disk full"));
}
