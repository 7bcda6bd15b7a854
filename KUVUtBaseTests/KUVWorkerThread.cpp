// SPDX-License-Identifier: MIT
#include "KUVWorkerThread.h"

#include "WaitEngine_p.h"

#include <QtCore/QList>
#include <QtCore/QPointer>

namespace {

const KUVUtBaseTests::Detail::WaitOwner threadOwner {"KUVWorkerThread: ", "thread",
                                                     "thread is already waiting"};

// The objects moved into a thread, for a thread that is destroyed without ever having started:
// nothing else would delete them. Kept by a child of the thread object, whose layout is fixed.
class MovedObjects : public QObject
{
public:
    using QObject::QObject;
    QList<QPointer<QObject>> objects;
};

MovedObjects *movedObjectsOf(const QObject *thread)
{
    for (QObject *child : thread->children()) {
        if (auto *moved = dynamic_cast<MovedObjects *>(child))
            return moved;
    }
    return nullptr;
}

} // namespace

KUVWorkerThread::KUVWorkerThread(QObject *parent)
    : QThread(parent)
{ }

KUVWorkerThread::~KUVWorkerThread()
{
    if (!isRunning() && !isFinished()) {
        // Never started: no thread ever ran the objects' events, so deleting them here is safe.
        if (MovedObjects *moved = movedObjectsOf(this)) {
            for (const QPointer<QObject> &object : std::as_const(moved->objects))
                delete object.data();
        }
        return;
    }
    quit();
    wait();
}

void KUVWorkerThread::adopt(QObject *object)
{
    using KUVUtBaseTests::Detail::WaitEngine;
    // Qt moves neither of the last two (it says so itself); deleting them at the end would
    // delete a child behind its parent's back, or an object that another thread runs.
    if (!object)
        return WaitEngine::warnRefused(threadOwner, "moveHere()", "with a null object");
    if (object->parent())
        return WaitEngine::warnRefused(threadOwner, "moveHere()",
                                       "with an object that has a parent, which Qt does not move");
    if (object->thread() != QThread::currentThread())
        return WaitEngine::warnRefused(threadOwner, "moveHere()",
                                       "with an object of another thread, which only that "
                                       "thread can move");
    object->moveToThread(this);
    // Deleted by the thread's own last pass over deferred deletions, in the thread it lives in.
    connect(this, &QThread::finished, object, &QObject::deleteLater);
    MovedObjects *moved = movedObjectsOf(this);
    if (!moved)
        moved = new MovedObjects(this);
    moved->objects.append(object);
}

bool KUVWorkerThread::shareClock()
{
    // The clock belongs to the VirtualTime component, which sets it for the threads it runs.
    KUVUtBaseTests::Detail::ThreadClock *clock = KUVUtBaseTests::Detail::currentThreadClock();
    if (!clock) {
        KUVUtBaseTests::Detail::WaitEngine::warnRefused(
            threadOwner, "shareClock()",
            "in a thread without the event dispatcher of the component "
            "KUVUtBaseTests::VirtualTime");
        return false;
    }
    return clock->shareWith(this);
}
