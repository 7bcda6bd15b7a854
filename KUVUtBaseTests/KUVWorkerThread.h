// SPDX-License-Identifier: MIT
#ifndef KUVWORKERTHREAD_H
#define KUVWORKERTHREAD_H

/// \file KUVWorkerThread.h
/// KUVWorkerThread: a worker thread that a test cannot leave running.

#include "KUVUtBaseTestsExport.h"

#include <QtCore/QThread>

/// A worker thread for a test that cannot be left running: destroying it quits its event loop
/// and waits for it to end, so that a test that returns early (a failing ASSERT_) neither
/// leaves a thread behind nor destroys a running QThread, which would end the whole program.
///
/// @code
/// auto *worker = new Worker;
/// KUVSignalSpy spy(worker, &Worker::progress);
/// KUVWorkerThread thread;       // after the spy: destroyed first, it stops before the spy goes
/// thread.moveHere(worker);      // deleted in the thread as it ends
/// thread.start();
/// QMetaObject::invokeMethod(worker, "start");
/// ASSERT_TRUE(KUVUtBaseTests::RecordsWithin(spy, 3));
/// @endcode
///
/// A spy on an object in the thread must be destroyed only when the thread no longer emits:
/// declare the thread after the spy.
class KUVUTBASETESTS_EXPORT KUVWorkerThread : public QThread
{
public:
    /// A thread that is not started yet; start() starts it.
    explicit KUVWorkerThread(QObject *parent = nullptr);
    /// Quits the thread's event loop and waits until the thread has ended. The objects moved
    /// here with moveHere() are deleted in the thread as it ends; if it never started (a test
    /// that failed before start()), they are deleted here.
    ~KUVWorkerThread() override;
    KUVWorkerThread(const KUVWorkerThread &) = delete;
    KUVWorkerThread &operator=(const KUVWorkerThread &) = delete;

    /// Moves @p object, which must have no parent, into this thread, which deletes it as it
    /// ends; returns @p object. Refused with one warning that begins "KUVWorkerThread: ", and
    /// the object left alone, for a null object and for one that Qt would not move: one with a
    /// parent, or one of another thread than the caller's.
    template <typename Object> Object *moveHere(Object *object)
    {
        adopt(object);
        return object;
    }

    /// Runs this thread's timers on the clock of the calling thread, for the thread's life;
    /// call it before start(). Under a KUVVirtualTime the timers are then virtual, and the
    /// clock moves only when both threads are idle (see KUVVirtualTime::share()). Returns false
    /// after one warning where the calling thread does not run the event dispatcher of the
    /// component KUVUtBaseTests::VirtualTime, or where this thread has started.
    bool shareClock();

private:
    void adopt(QObject *object);
};

#endif // KUVWORKERTHREAD_H
