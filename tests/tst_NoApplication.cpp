// SPDX-License-Identifier: MIT
// What the library does in a program without a QCoreApplication: this program never creates
// one (it runs under GoogleTest's own main()).
#include "RefusedWaits.h"
#include "TestSupport.h"

#include <KUVUtBaseTests/GTestHelpers.h>
#include <QTestEventLoop.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>

#include <gtest/gtest.h>

TEST(QTestEventLoopInstanceWithoutApplication, IsCreatedWithoutParentAndKept)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    QTestEventLoop &shared = QTestEventLoop::instance();
    EXPECT_EQ(shared.parent(), nullptr);
    EXPECT_EQ(&shared, &QTestEventLoop::instance());
    EXPECT_FALSE(shared.timeout());
    shared.exitLoop();
    EXPECT_EQ(&shared, &QTestEventLoop::instance());
    // Nothing deletes it without an application object; the test does, so that leak checkers
    // stay quiet, and the next call makes a new one.
    QPointer<QTestEventLoop> guard(&shared);
    delete &shared;
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(QTestEventLoop::instance().parent(), nullptr);
    delete &QTestEventLoop::instance();
}

namespace {

class WithoutApplication : public ::testing::TestWithParam<WaitingCall>
{
};

} // namespace

// No event loop can run without an application object, so a wait could never end: it is
// refused at once, with one warning that says why.
TEST_P(WithoutApplication, AWaitIsRefusedAtOnceWithOneWarning)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    expectRefusedAtOnce(GetParam(), QStringLiteral("without a QCoreApplication object"),
                        [](const std::function<void()> &call) { call(); });
}

INSTANTIATE_TEST_SUITE_P(EveryWaitingCall, WithoutApplication, ::testing::ValuesIn(waitingCalls),
                         byName);

// The likeliest first mistake, GoogleTest's own main() linked instead of GTestMain: the helper
// says that the wait was refused and why, not that nothing was emitted in time.
TEST(GTestHelpersWithoutApplication, SayThatTheWaitWasRefused)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    KUVMessageCapture capture;
    capture.expect(QtWarningMsg, libraryWarning(), 1);
    const ::testing::AssertionResult result = KUVUtBaseTests::RecordsWithin(spy, 1, 1000);
    EXPECT_FALSE(result);
    EXPECT_STREQ(result.message(),
                 "waiting for 1 emissions of valuesChanged(int,QString) within 1000 ms was "
                 "refused: KUVSignalSpy: waitForCount() called without a QCoreApplication "
                 "object, so no event loop can run (link KUVUtBaseTests::GTestMain or create one "
                 "in main()); refused");
}
