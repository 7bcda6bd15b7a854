// SPDX-License-Identifier: MIT
// The thread guard that tests move their workers into.
#include "TestSupport.h"

#include <KUVWorkerThread.h>

#include <QtCore/QObject>
#include <QtCore/QThread>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>

// The guard ends its thread however the test ends: after a failing ASSERT_, the object moved
// into it has been deleted in the thread, and the thread has ended.
TEST(KUVWorkerThread, EndsItsThreadWhenATestFailsEarly)
{
    static std::atomic<bool> deletedInItsThread {false};
    struct Worker : QObject
    {
        ~Worker() override { deletedInItsThread = QThread::currentThread() == thread(); }
    };
    EXPECT_FATAL_FAILURE(
        {
            KUVWorkerThread thread;
            thread.moveHere(new Worker);
            thread.start();
            ASSERT_TRUE(false) << "the test fails early";
        },
        "the test fails early");
    EXPECT_TRUE(deletedInItsThread.load());
}
