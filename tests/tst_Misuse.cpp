// SPDX-License-Identifier: MIT
// Calls outside the contract that are refused with a warning, leaving the object working.
#include "RefusedWaits.h"
#include "TestSenders.h"
#include "TestSupport.h"

#include <KUVMessageCapture.h>
#include <KUVSignalSpy.h>
#include <QTestEventLoop.h>

#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <thread>

namespace {

// True only for exactly one captured text with this prefix: no warning at all, or the same warning
// twice, fails the check. The size is tested first, so first() is not reached on an empty list.
bool startsWith(const QStringList &texts, const char *prefix)
{
    return texts.size() == 1 && texts.first().startsWith(QLatin1String(prefix));
}

} // namespace

TEST(QTestEventLoopMisuse, NestedEnterLoopIsRefusedAndTheRunningLoopKeepsItsLimit)
{
    QTestEventLoop loop;
    LibraryWarnings capture;
    bool nestedReturned = false;
    // A zero timer fires only once an event loop runs, so the lambda is called from inside the
    // outer enterLoopMSecs(100) and its own call is really nested.
    QTimer::singleShot(0, &loop, [&] {
        loop.enterLoopMSecs(generousLimitMs);
        nestedReturned = true;
    });
    expectEndsWellBeforeItsLimit([&] {
        // The nested call asked for generousLimitMs. Had it replaced the running limit, this loop
        // would go on far past its 100 ms; timeout() being true shows that the outer limit ended
        // it.
        loop.enterLoopMSecs(100);
        return loop.timeout();
    });
    EXPECT_TRUE(nestedReturned);
    EXPECT_TRUE(startsWith(capture.texts(), "QTestEventLoop: "))
        << capture.texts().join(QLatin1Char('\n')).toStdString();
}

// Refused, the nested call leaves the outer loop as it was: ended by exitLoop(), not timed out.
TEST(QTestEventLoopMisuse, NestedEnterLoopLeavesTheOuterLoopsTimeoutAlone)
{
    QTestEventLoop loop;
    const LibraryWarnings warnings;
    QTimer::singleShot(0, &loop, [&loop] {
        loop.enterLoopMSecs(generousLimitMs);
        // Reached only after the nested call has returned, so this ends the outer loop. A nested
        // call that ran a loop of its own would hold it back.
        loop.exitLoop();
    });
    expectEndsWellBeforeItsLimit([&loop] {
        loop.enterLoopMSecs(generousLimitMs);
        return !loop.timeout();
    });
    // The outer wait finishes last, so its outcome is the one that stays, not the refusal of the
    // nested call.
    expectLastOutcome(KUVUtBaseTests::WaitOutcome::Reached);
}

TEST(KUVSignalSpyMisuse, NegativeLimitIsRefusedAtOnce)
{
    Sender sender;
    KUVSignalSpy spy(&sender, SIGNAL(nothingHappened()));
    LibraryWarnings capture;
    // Queued before the refused wait on purpose: if wait(-1) ran an event loop even briefly, this
    // emission would be recorded. It stays pending instead and ends the second wait below, which
    // shows that the spy still works.
    QTimer::singleShot(0, &sender, &Sender::nothingHappened);
    EXPECT_FALSE(spy.wait(-1));
    EXPECT_TRUE(startsWith(capture.texts(), "KUVSignalSpy: "));
    EXPECT_TRUE(spy.GetData().isEmpty()); // no event loop ran
    EXPECT_TRUE(spy.wait(generousLimitMs));
}

TEST(KUVSignalSpyMisuse, NestedWaitIsRefusedAndTheOuterWaitKeepsWorking)
{
    Sender sender;
    KUVSignalSpy spy(&sender, SIGNAL(nothingHappened()));
    LibraryWarnings capture;
    // Starts as true, so that the check for false also fails if the lambda never ran.
    bool nestedResult = true;
    QTimer::singleShot(0, &sender, [&] {
        nestedResult = spy.wait(generousLimitMs);
        // Comes after the refused call and is the one emission that ends the outer wait, hence the
        // record size of 1 below.
        Q_EMIT sender.nothingHappened();
    });
    EXPECT_TRUE(spy.wait(generousLimitMs));
    EXPECT_FALSE(nestedResult);
    EXPECT_TRUE(startsWith(capture.texts(), "KUVSignalSpy: "));
    EXPECT_EQ(spy.GetData().size(), 1);
}

TEST(KUVSignalSpyMisuse, WaitOnAnInertSpyRunsItsLimit)
{
    // Made before the spy, because the warning about the null sender comes from the spy's
    // construction.
    LibraryWarnings capture;
    KUVSignalSpy spy(nullptr, SIGNAL(nothingHappened()));
    expectRunsItsWholeLimit(24, [&] { return spy.wait(30); });
    EXPECT_EQ(capture.texts().size(), 1); // the refusal only, nothing from wait()
}

TEST(KUVSignalSpyMisuse, WaitForCountRefusesAsWaitDoes)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::nothingHappened);
    {
        // In a scope of its own, so that the second capture starts empty; startsWith() accepts one
        // text only.
        LibraryWarnings capture;
        EXPECT_FALSE(spy.waitForCount(1, -5));
        EXPECT_TRUE(startsWith(capture.texts(), "KUVSignalSpy: "));
    }
    LibraryWarnings capture;
    bool nestedResult = true;
    QTimer::singleShot(0, &sender, [&] {
        // A count of 0 is already reached and would give true in a wait that is not nested. The
        // false result shows that nesting is refused before the count is looked at.
        nestedResult = spy.waitForCount(0, generousLimitMs);
        Q_EMIT sender.nothingHappened();
    });
    EXPECT_TRUE(spy.wait(generousLimitMs));
    EXPECT_FALSE(nestedResult);
    EXPECT_TRUE(startsWith(capture.texts(), "KUVSignalSpy: "));
}

namespace {

class FromAForeignThread : public ::testing::TestWithParam<WaitingCall>
{
};

} // namespace

// Timers and the nested loop belong to the objects' thread: from any other, a wait could never
// end. It is refused at once instead, with one warning that says why.
TEST_P(FromAForeignThread, AWaitIsRefusedAtOnceWithOneWarning)
{
    // "from a thread other than the spy's own", or "in a thread without an event dispatcher"
    expectRefusedAtOnce(GetParam(), QStringLiteral(" thread "),
                        [](const std::function<void()> &call) { std::thread(call).join(); });
}

INSTANTIATE_TEST_SUITE_P(EveryWaitingCall, FromAForeignThread, ::testing::ValuesIn(waitingCalls),
                         byName);

TEST(QTestEventLoopMisuse, ChangeIntervalFromAForeignThreadIsRefusedAndChangesNothing)
{
    QTestEventLoop loop;
    TimerEventCounter timerEvents(&loop);
    LibraryWarnings capture;
    std::thread([&loop] { loop.changeInterval(0); }).join();
    EXPECT_TRUE(startsWith(capture.texts(), "QTestEventLoop: changeInterval() "));
    // Runs this thread's events for 30 ms on a separate object. A time-limit timer that the
    // refused call had started for loop would fire here and be counted.
    QTestEventLoop().enterLoopMSecs(30);
    EXPECT_EQ(timerEvents.count, 0);
    EXPECT_FALSE(loop.timeout());
}

TEST(KUVSignalSpyMisuse, WaitForCountRefusesANegativeCountAndHasReachedZero)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::nothingHappened);
    LibraryWarnings capture;
    // The empty record already holds more than -3 emissions, so without the refusal this would
    // count as reached, even with a limit of 0.
    EXPECT_FALSE(spy.waitForCount(-3, 0));
    EXPECT_TRUE(
        startsWith(capture.texts(), "KUVSignalSpy: waitForCount() refuses a negative count"))
        << capture.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(spy.waitForCount(0, 0));
    EXPECT_TRUE(spy.waitForCount(0, generousLimitMs)); // at once, not after the limit
    // Still the one warning from the negative count: zero is a valid count and adds none.
    EXPECT_EQ(capture.texts().size(), 1);
}

namespace {

// Every wait that takes a limit, with a negative one.
struct NegativeLimit
{
    const char *name;
    // The whole text, compared for equality and not as a prefix.
    const char *warning;
    // A plain function pointer, so the lambdas in the table cannot capture. Each gets all three
    // objects and uses what it needs.
    bool (*call)(Sender &sender, KUVSignalSpy &spy, KUVMessageCapture &capture);
    // GoogleTest finds this by argument-dependent lookup and prints the name instead of the bytes
    // of the struct.
    friend void PrintTo(const NegativeLimit &n, std::ostream *os) { *os << n.name; }
};

const NegativeLimit negativeLimits[] = {
    {"Wait", "KUVSignalSpy: wait() refuses a negative time limit (-1 ms)",
     [](Sender &, KUVSignalSpy &spy, KUVMessageCapture &) { return spy.wait(-1); }},
    // The caller's own value, not the one clamped to an int.
    {"WaitChrono", "KUVSignalSpy: wait() refuses a negative time limit (-9223372036854775808 ms)",
     [](Sender &, KUVSignalSpy &spy, KUVMessageCapture &) {
         return spy.wait(std::chrono::milliseconds::min());
     }},
    // Any other duration: in whole milliseconds, still negative.
    {"WaitDoubleSeconds", "KUVSignalSpy: wait() refuses a negative time limit (-251 ms)",
     [](Sender &, KUVSignalSpy &spy, KUVMessageCapture &) {
         // -0.2505 s is -250.5 ms and is reported as -251, rounded away from zero. Cutting off the
         // fraction would give -250, and would turn -0.0004 s into 0 ms, which no longer counts as
         // negative.
         return spy.wait(std::chrono::duration<double>(-0.2505));
     }},
    {"WaitForCount", "KUVSignalSpy: waitForCount() refuses a negative time limit (-5 ms)",
     [](Sender &, KUVSignalSpy &spy, KUVMessageCapture &) { return spy.waitForCount(1, -5); }},
    {"WaitForAll", "KUVSignalSpy: waitForAll() refuses a negative time limit (-2 ms)",
     [](Sender &, KUVSignalSpy &spy, KUVMessageCapture &) {
         return KUVSignalSpy::waitForAll({&spy}, -2);
     }},
    {"WaitForMessage", "KUVMessageCapture: waitForMessage() refuses a negative time limit (-3 ms)",
     [](Sender &, KUVSignalSpy &, KUVMessageCapture &capture) {
         return capture.waitForMessage(QRegularExpression(QStringLiteral("x")), -3);
     }},
    {"WaitUntil", "QTestEventLoop: waitUntil() refuses a negative time limit (-4 ms)",
     [](Sender &, KUVSignalSpy &, KUVMessageCapture &) {
         // The condition already holds, yet the wait is refused: the limit is checked before the
         // condition can make it succeed.
         return QTestEventLoop::waitUntil([] { return true; }, -4);
     }},
};

class WithANegativeLimit : public ::testing::TestWithParam<NegativeLimit>
{
};

} // namespace

// One policy for every wait: refused at once, with the caller's value in the warning.
TEST_P(WithANegativeLimit, AWaitIsRefusedAndSaysWhatItWasGiven)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::nothingHappened);
    // Only the object that waitForMessage() is called on; the library's warning is read from the
    // other capture.
    KUVMessageCapture waitingCapture;
    LibraryWarnings capture;
    EXPECT_FALSE(GetParam().call(sender, spy, waitingCapture));
    // Comparing whole lists also proves that there was no second warning.
    EXPECT_EQ(capture.texts(), QStringList {QString::fromUtf8(GetParam().warning)});
    expectLastOutcome(KUVUtBaseTests::WaitOutcome::Refused, QString::fromUtf8(GetParam().warning));
}

// Runs the test once for each row of negativeLimits, so a new wait is covered by adding its row
// there.
INSTANTIATE_TEST_SUITE_P(EveryWait, WithANegativeLimit, ::testing::ValuesIn(negativeLimits),
                         byName);
