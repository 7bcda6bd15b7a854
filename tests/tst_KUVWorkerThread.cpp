// SPDX-License-Identifier: MIT
// The guards that keep a test's threads from outliving it: KUVWorkerThread, for objects that
// live in a thread, and KUVThreadPoolGuard, for a pool's tasks.
#include "TestSenders.h"
#include "TestSupport.h"

#include <KUVSignalSpy.h>
#include <KUVThreadPoolGuard.h>
#include <KUVWorkerThread.h>
#include <QTestEventLoop.h>

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <thread>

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

// A test that fails before start(): nothing ever runs the thread, and the objects moved into it
// are deleted with it all the same (LeakSanitizer would see them otherwise).
TEST(KUVWorkerThread, DeletesWhatWasMovedIntoAThreadThatNeverStarted)
{
    QPointer<QObject> first;
    QPointer<QObject> second;
    {
        KUVWorkerThread thread;
        first = thread.moveHere(new QObject);
        second = thread.moveHere(new QObject);
        delete first.data(); // one the test deleted itself
    }
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(second.isNull());
}

namespace {

// An object moveHere() must refuse, and leave where and as it is.
struct RefusedMove
{
    const char *name;
    const char *warning;
    friend void PrintTo(const RefusedMove &m, std::ostream *os) { *os << m.name; }
};

const RefusedMove refusedMoves[] = {
    {"Null", "KUVWorkerThread: moveHere() called with a null object; refused"},
    {"WithAParent",
     "KUVWorkerThread: moveHere() called with an object that has a parent, which "
     "Qt does not move; refused"},
    {"OfAnotherThread",
     "KUVWorkerThread: moveHere() called with an object of another thread, "
     "which only that thread can move; refused"},
};

class RefusedMoveHere : public ::testing::TestWithParam<RefusedMove>
{
};

} // namespace

TEST_P(RefusedMoveHere, WarnsOnceAndLeavesTheObjectAlone)
{
    const std::string name = GetParam().name;
    QObject parent;
    QThread other;
    QObject *object = nullptr;
    if (name == "WithAParent") {
        object = new QObject(&parent);
    } else if (name == "OfAnotherThread") {
        object = new QObject;
        object->moveToThread(&other); // not started: no thread runs it
    }
    const std::unique_ptr<QObject> owned(name == "OfAnotherThread" ? object : nullptr);
    LibraryWarnings warnings;
    {
        KUVWorkerThread thread;
        EXPECT_EQ(thread.moveHere(object), object);
        thread.start();
    }
    EXPECT_EQ(warnings.texts(), QStringList {QString::fromUtf8(GetParam().warning)});
    if (object) {
        EXPECT_EQ(object->thread(), name == "OfAnotherThread" ? &other : QThread::currentThread());
        EXPECT_EQ(parent.children().size(), name == "WithAParent" ? 1 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedMoveHere, ::testing::ValuesIn(refusedMoves), byName);

// The pool's task still emits when the test fails early: the guard, declared after the spy,
// waits for it before the spy goes.
TEST(KUVThreadPoolGuard, WaitsForThePoolsTasksWhenATestFailsEarly)
{
    // Static: the statement below runs in a function of its own.
    static Sender sender;
    static std::atomic<bool> taskEnded {false};
    EXPECT_FATAL_FAILURE(
        {
            KUVSignalSpy spy(&sender, &Sender::valuesChanged);
            KUVThreadPoolGuard guard;
            QThreadPool::globalInstance()->start([] {
                for (int i = 0; i < 1000; ++i)
                    Q_EMIT sender.valuesChanged(i, QString());
                taskEnded = true;
            });
            ASSERT_TRUE(false) << "the test fails early";
        },
        "the test fails early");
    EXPECT_TRUE(taskEnded.load());
}

// A task that does not end within the limit: one warning, and the test goes on.
TEST(KUVThreadPoolGuard, WarnsWhenTheTasksOutlastItsLimit)
{
    QThreadPool pool;
    std::atomic<bool> release {false};
    pool.start([&release] {
        while (!release.load())
            QThread::yieldCurrentThread();
    });
    {
        LibraryWarnings warnings;
        {
            const KUVThreadPoolGuard guard(&pool, std::chrono::milliseconds(20));
        }
        EXPECT_EQ(warnings.texts(),
                  QStringList {QStringLiteral(
                      "KUVThreadPoolGuard: the pool's tasks were still running 20 ms after the "
                      "guard's scope ended; what they use may be destroyed under them")});
    }
    release = true;
    EXPECT_TRUE(pool.waitForDone(generousLimitMs));
}

// A thread whose destructor did not quit it would hang its test: destroyed from a helper
// thread, it must be gone within seconds.
// Sharing a clock needs the VirtualTime component's dispatcher in the calling thread; its own
// tests share it where it runs.
TEST(KUVWorkerThread, RefusesToShareAClockThatTheThreadDoesNotHave)
{
    if (QByteArray(QAbstractEventDispatcher::instance()->metaObject()->className())
            .startsWith("KUVUtBaseTests::"))
        GTEST_SKIP() << "the program runs the library's event dispatcher";
    LibraryWarnings warnings;
    KUVWorkerThread thread;
    EXPECT_FALSE(thread.shareClock());
    EXPECT_EQ(warnings.texts(),
              QStringList {QStringLiteral(
                  "KUVWorkerThread: shareClock() called in a thread without the event dispatcher "
                  "of the component KUVUtBaseTests::VirtualTime; refused")});
}

TEST(KUVWorkerThread, ItsDestructorQuitsARunningThread)
{
    auto *thread = new KUVWorkerThread;
    thread->moveHere(new QObject);
    // The thread says that it runs through an atomic that ThreadSanitizer sees: Qt has made its
    // event dispatcher by then, which the quit() in the destructor wakes from the helper thread.
    std::atomic<bool> running {false};
    QObject::connect(
        thread, &QThread::started, thread,
        [&running] { running.store(true, std::memory_order_release); }, Qt::DirectConnection);
    thread->start();
    while (!running.load(std::memory_order_acquire))
        QThread::yieldCurrentThread();
    std::atomic<bool> destroyed {false};
    std::thread helper([thread, &destroyed] {
        delete thread;
        destroyed = true;
    });
    const bool ended
        = QTestEventLoop::waitUntil([&destroyed] { return destroyed.load(); }, generousLimitMs / 2);
    if (!ended)
        thread->quit(); // so that the helper, and the test, end all the same
    helper.join();
    EXPECT_TRUE(ended);
}
