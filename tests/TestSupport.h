// SPDX-License-Identifier: MIT
#ifndef TESTSUPPORT_H
#define TESTSUPPORT_H

#include <KUVMessageCapture.h>
#include <QTestEventLoop.h>
#include <WaitOutcome.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtCore/QTimerEvent>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

// Long enough never to end a wait that something else is meant to end, on a loaded machine
// too: a wait that reaches it has missed what it waited for. Short enough that such a fault
// fails its test well inside the 60 s that a test program may run.
inline constexpr int generousLimitMs = 10000;

// Makes @p call, a wait with a limit of @p limitMs that nothing ends: it must return
// @p expected (false: nothing came; true for a wait for silence), and not before its limit.
template <typename Call>
void expectRunsItsWholeLimit(int limitMs, Call &&call, bool expected = false)
{
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(call(), expected);
    EXPECT_GE(elapsed.elapsed(), limitMs);
}

// Makes @p call, a wait with a limit of @p limitMs (generousLimitMs by default) that something
// ends: it must return @p expected well before its limit, not at it (a lost wake-up would still
// end a wait at its limit, with the awaited emission recorded long before).
template <typename Call>
void expectEndsWellBeforeItsLimit(Call &&call, int limitMs = generousLimitMs, bool expected = true)
{
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(call(), expected);
    EXPECT_LT(elapsed.elapsed(), limitMs / 2);
}

// The same for a wait that something ends with false: refused, its object destroyed, an
// emission during a wait for silence.
template <typename Call>
void expectFailsWellBeforeItsLimit(Call &&call, int limitMs = generousLimitMs)
{
    expectEndsWellBeforeItsLimit(std::forward<Call>(call), limitMs, false);
}

// A wait that nothing ends returns by its limit, not long after it: not before the limit, and
// within half again of it (with 100 ms for a loaded machine), also when its callbacks keep it
// busy (they wake it again and again, or run events for long): no check starts after the limit.
template <typename Call> void expectEndsByItsLimit(int limitMs, Call &&call, bool expected = false)
{
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(call(), expected);
    EXPECT_GE(elapsed.elapsed(), limitMs);
    EXPECT_LT(elapsed.elapsed(), limitMs * 3 / 2 + 100);
}

inline const char *kindName(KUVUtBaseTests::WaitOutcome::Kind kind)
{
    switch (kind) {
    case KUVUtBaseTests::WaitOutcome::Reached:
        return "Reached";
    case KUVUtBaseTests::WaitOutcome::TimedOut:
        return "TimedOut";
    case KUVUtBaseTests::WaitOutcome::Refused:
        return "Refused";
    case KUVUtBaseTests::WaitOutcome::ObjectDestroyed:
        return "ObjectDestroyed";
    case KUVUtBaseTests::WaitOutcome::EndedFromOutside:
        return "EndedFromOutside";
    }
    return "?";
}

// The calling thread's last wait ended as @p kind (with @p refusal, for a refused one).
inline void expectLastOutcome(KUVUtBaseTests::WaitOutcome::Kind kind,
                              const QString &refusal = QString())
{
    const KUVUtBaseTests::WaitOutcome outcome = KUVUtBaseTests::takeLastWaitOutcome();
    EXPECT_STREQ(kindName(outcome.kind()), kindName(kind));
    EXPECT_EQ(outcome.refusal().toStdString(), refusal.toStdString());
}

// A warning of the library's own, which begins with the name of the class that gives it
// ("KUVSignalSpy: ..."); LibraryWarnings below takes them.
inline QRegularExpression libraryWarning()
{
    return QRegularExpression(QStringLiteral(
        "^(KUVSignalSpy|KUVSignalRecorder|KUVVirtualTime|QTestEventLoop|KUVMessageCapture|"
        "KUVWorkerThread|KUVThreadPoolGuard): "));
}

// A capture for the tests that provoke the library's warnings on purpose: it takes those, and
// every other message still goes on to the strict mode, which fails the test on a warning.
class LibraryWarnings : public KUVMessageCapture
{
public:
    LibraryWarnings() { expect(QtWarningMsg, libraryWarning()); }
};

// Names each case of a parameter table after its `name` member:
// INSTANTIATE_TEST_SUITE_P(Table, Suite, ::testing::ValuesIn(cases), byName);
inline constexpr auto byName = [](const auto &info) { return std::string(info.param.name); };

// Ends, from outside, a wait that a fault would leave running for ever (one that only its own
// object's end can end, say): after @p ms the application is told to exit, which ends every
// loop of this thread, so that the hang shows as failed assertions within seconds. By default
// later than the checks above allow a wait that something ends, so that a wait the backstop
// ended fails them. Undone when the backstop goes, if it fired, so that the tests after it can
// wait again.
class Backstop
{
public:
    explicit Backstop(int ms = generousLimitMs * 3 / 4)
    {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] {
            fired = true;
            QCoreApplication::exit(1);
        });
        timer.start(ms);
    }
    ~Backstop()
    {
        if (!fired)
            return;
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        QCoreApplication::exec();
    }
    Backstop(const Backstop &) = delete;
    Backstop &operator=(const Backstop &) = delete;

private:
    QTimer timer;
    bool fired = false;
};

// Counts the timer events an object receives, optionally only those of one timer id, and
// calls a hook after each one (before the object itself sees the event).
class TimerEventCounter : public QObject
{
public:
    explicit TimerEventCounter(QObject *watched, int timerId = -1,
                               std::function<void(int)> onEvent = {})
        : watchedId(timerId)
        , hook(std::move(onEvent))
    {
        watched->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer
            && (watchedId == -1 || static_cast<QTimerEvent *>(event)->timerId() == watchedId)) {
            ++count;
            if (hook)
                hook(count);
        }
        return false;
    }

private:
    int watchedId;
    std::function<void(int)> hook;
};

// One function run in a QThread. join() waits for the thread, then takes the hand-over through
// an atomic that ThreadSanitizer sees: it cannot see through QThread::wait(), Qt not being
// instrumented, and would report everything the worker wrote as racing with what follows.
class WorkerThread
{
public:
    explicit WorkerThread(std::function<void()> work)
        : thread(QThread::create([this, work = std::move(work)] {
            work();
            finished.store(true, std::memory_order_release);
        }))
    { }
    ~WorkerThread() { join(); }
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

    void start() { thread->start(); }
    // The thread itself, to move objects to it before it starts.
    QThread *qThread() const { return thread.get(); }
    // Starts the thread once this thread's event loop runs: during the wait that follows.
    void startDuringNextLoop()
    {
        QTimer::singleShot(0, thread.get(), [this] { thread->start(); });
    }
    bool join(int ms = generousLimitMs)
    {
        if (!thread->wait(ms))
            return false;
        // The worker stored this before it ended: reading it gives ThreadSanitizer the
        // hand-over that it cannot see in QThread::wait().
        static_cast<void>(finished.load(std::memory_order_acquire));
        return true;
    }

private:
    std::atomic<bool> finished {false};
    std::unique_ptr<QThread> thread;
};

#endif // TESTSUPPORT_H
