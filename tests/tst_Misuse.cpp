// SPDX-License-Identifier: MIT
// Calls outside the contract that are refused with a warning, leaving the object working.
#include "TestSenders.h"
#include "TestSupport.h"

#include <KUVSignalSpy.h>
#include <QTestEventLoop.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

namespace {

constexpr int generousLimitMs = 20000;

bool startsWith(const QStringList &texts, const char *prefix)
{
    return texts.size() == 1 && texts.first().startsWith(QLatin1String(prefix));
}

} // namespace

TEST(QTestEventLoopMisuse, NestedEnterLoopIsRefusedAndTheRunningLoopKeepsItsLimit)
{
    QTestEventLoop loop;
    MessageCapture capture;
    bool nestedReturned = false;
    QTimer::singleShot(0, &loop, [&] {
        loop.enterLoopMSecs(generousLimitMs);
        nestedReturned = true;
    });
    QElapsedTimer elapsed;
    elapsed.start();
    loop.enterLoopMSecs(100);
    EXPECT_TRUE(nestedReturned);
    EXPECT_TRUE(loop.timeout());
    EXPECT_LT(elapsed.elapsed(), generousLimitMs / 2);
    EXPECT_TRUE(startsWith(capture.texts(), "QTestEventLoop: "))
        << capture.texts().join(QLatin1Char('\n')).toStdString();
}

TEST(KUVSignalSpyMisuse, NegativeLimitIsRefusedAtOnce)
{
    Sender sender;
    KUVSignalSpy spy(&sender, SIGNAL(nothingHappened()));
    MessageCapture capture;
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
    MessageCapture capture;
    bool nestedResult = true;
    QTimer::singleShot(0, &sender, [&] {
        nestedResult = spy.wait(generousLimitMs);
        Q_EMIT sender.nothingHappened();
    });
    EXPECT_TRUE(spy.wait(generousLimitMs));
    EXPECT_FALSE(nestedResult);
    EXPECT_TRUE(startsWith(capture.texts(), "KUVSignalSpy: "));
    EXPECT_EQ(spy.GetData().size(), 1);
}

TEST(KUVSignalSpyMisuse, WaitOnAnInertSpyRunsItsLimit)
{
    MessageCapture capture;
    KUVSignalSpy spy(nullptr, SIGNAL(nothingHappened()));
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(spy.wait(30));
    EXPECT_GE(elapsed.elapsed(), 24);
    EXPECT_EQ(capture.texts().size(), 1); // the refusal only, nothing from wait()
}

TEST(KUVSignalSpyMisuse, WaitForCountRefusesAsWaitDoes)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::nothingHappened);
    {
        MessageCapture capture;
        EXPECT_FALSE(spy.waitForCount(1, -5));
        EXPECT_TRUE(startsWith(capture.texts(), "KUVSignalSpy: "));
    }
    MessageCapture capture;
    bool nestedResult = true;
    QTimer::singleShot(0, &sender, [&] {
        nestedResult = spy.waitForCount(0, generousLimitMs);
        Q_EMIT sender.nothingHappened();
    });
    EXPECT_TRUE(spy.wait(generousLimitMs));
    EXPECT_FALSE(nestedResult);
    EXPECT_TRUE(startsWith(capture.texts(), "KUVSignalSpy: "));
}
