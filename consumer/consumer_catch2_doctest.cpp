// SPDX-License-Identifier: MIT
// A user's Catch2 or doctest program, the README's example: no main() and no glue of its own.
// Built twice, once with each framework (KUV_CONSUMER_CATCH2 picks Catch2).
#if defined(KUV_CONSUMER_CATCH2)
#include <KUVUtBaseTests/Catch2Helpers.h>
#else
#include <KUVUtBaseTests/DoctestHelpers.h>
#endif
#include <KUVUtBaseTests/KUVSignalSpy.h>

#include <QtCore/QTimer>

using namespace std::chrono_literals;

TEST_CASE("A timer renames the object")
{
    QObject sender;
    KUVSignalSpy spy(&sender, &QObject::objectNameChanged);
    QTimer::singleShot(0, &sender, [&sender] { sender.setObjectName(QStringLiteral("done")); });
    REQUIRE(KUVUtBaseTests::EmitsWithin(spy, 10s));
    CHECK(spy.count() == 1);
    CHECK_FALSE(KUVUtBaseTests::EmitsWithin(spy, 1ms));
}

TEST_CASE("An expected warning is taken, and the strict mode lets nothing else through")
{
    KUVUtBaseTests::ExpectedMessages messages;
    messages.expect(QtWarningMsg, QStringLiteral("disk full"));
    qWarning("disk full");
}
