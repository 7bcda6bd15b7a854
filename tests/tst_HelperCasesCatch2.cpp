// SPDX-License-Identifier: MIT
// The helper cases of every framework (HelperCases.h), as Catch2 gives them, and the adapter's
// printers.
#include <KUVUtBaseTests/Catch2Helpers.h>

#include "HelperCases.h"

using namespace std::chrono_literals;

TEST_CASE("The helpers give the texts of every framework")
{
    KUV_CHECK_HELPER_CASES();
}

TEST_CASE("A helper is a Catch2 check, and Qt values print as QDebug shows them")
{
    NamedSpy named;
    QTimer::singleShot(0, &named.object,
                       [&named] { named.object.setObjectName(QStringLiteral("a\"b")); });
    REQUIRE(KUVUtBaseTests::EmitsWithin(named.spy, 10s));
    CHECK_FALSE(KUVUtBaseTests::EmitsWithin(named.spy, 1ms));
    CHECK(Catch::Detail::stringify(named.object.objectName()) == "\"a\\\"b\"");
    CHECK(Catch::Detail::stringify(QByteArray("x\n")) == "\"x\\n\"");
    CHECK(Catch::Detail::stringify(named.spy.snapshot().at(0))
          == "(QVariant(QString, \"a\\\"b\"))");
    CHECK(Catch::Detail::stringify(QVariant()) == "QVariant(Invalid)");
    CHECK(Catch::Detail::stringify(named.spy).find("objectNameChanged(QString)")
          != std::string::npos);
}

// Run on purpose by the tests that check the strict mode's report (tests/CMakeLists.txt).
TEST_CASE("A warning from a worker fails the test", "[.failing]")
{
    CHECK(warnFromAWorker());
}

TEST_CASE("An unmet expectation fails at the end of its scope", "[.failing]")
{
    KUVUtBaseTests::ExpectedMessages messages;
    messages.expect(QtWarningMsg, QStringLiteral("disk full"));
}
