// SPDX-License-Identifier: MIT
// A user's test of a 30 s timeout under virtual time, started with --kuv-virtual-time.
#include <KUVUtBaseTests/GTestHelpers.h>
#include <KUVUtBaseTests/KUVVirtualTime.h>

#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

TEST(ConsumerVirtualTime, ATimeoutOfThirtySecondsFiresAtThirtySeconds)
{
    KUVVirtualTime clock;
    ASSERT_TRUE(clock.isActive());
    QTimer timeout;
    timeout.setSingleShot(true);
    KUVSignalSpy fired(&timeout, &QTimer::timeout);
    timeout.start(30s);
    clock.advance(29s);
    EXPECT_EQ(fired.count(), 0);
    EXPECT_TRUE(KUVUtBaseTests::EmitsWithin(fired, 5s));
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(clock.elapsed()), 30s);
}
