// SPDX-License-Identifier: MIT
#include "QTestEventLoop.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtCore/QTimerEvent>

#include <algorithm>
#include <climits>

namespace {

// QObject::startTimer() takes an int of milliseconds; anything beyond is clamped rather than
// left to overflow.
int clampedMSecs(qint64 ms)
{
    return int(std::clamp<qint64>(ms, INT_MIN, INT_MAX));
}

int secsToMSecs(int secs)
{
    return clampedMSecs(qint64(secs) * 1000);
}

} // namespace

QTestEventLoop::QTestEventLoop(QObject *parent)
    : QObject(parent)
{ }

QTestEventLoop::~QTestEventLoop() = default;

void QTestEventLoop::enterLoop(int secs)
{
    enterLoopMSecs(secsToMSecs(secs));
}

void QTestEventLoop::enterLoop(std::chrono::milliseconds limit)
{
    enterLoopMSecs(clampedMSecs(limit.count()));
}

void QTestEventLoop::enterLoopMSecs(int ms)
{
    if (activeLoop) {
        QMessageLogger(nullptr, 0, nullptr)
            .warning("QTestEventLoop: enterLoopMSecs() called while this object already runs a "
                     "loop; the call is ignored");
        return;
    }
    QEventLoop loop;
    hasTimedOut = false;
    // A timer left running by a loop that something else ended would otherwise be orphaned here.
    if (loopTimerId != -1)
        killTimer(loopTimerId);
    loopTimerId = startTimer(ms, Qt::CoarseTimer);
    activeLoop = &loop;
    loop.exec();
    activeLoop = nullptr;
}

void QTestEventLoop::changeInterval(int secs)
{
    if (loopTimerId != -1)
        killTimer(loopTimerId);
    loopTimerId = startTimer(secsToMSecs(secs), Qt::CoarseTimer);
}

bool QTestEventLoop::timeout() const
{
    return hasTimedOut;
}

void QTestEventLoop::exitLoop()
{
    if (thread() != QThread::currentThread()) {
        // Timers and the loop belong to the owning thread: let it do the work.
        QMetaObject::invokeMethod(this, "exitLoop", Qt::QueuedConnection);
        return;
    }
    if (loopTimerId != -1)
        killTimer(loopTimerId);
    loopTimerId = -1;
    if (activeLoop)
        activeLoop->exit(0);
}

void QTestEventLoop::timerEvent(QTimerEvent *e)
{
    if (e->timerId() != loopTimerId)
        return;
    hasTimedOut = true;
    exitLoop();
}

QTestEventLoop &QTestEventLoop::instance()
{
    // Only a guarded reference: the object belongs to the application object (when there is
    // one), so a later call sees it gone after the application has been destroyed.
    static QPointer<QTestEventLoop> testLoop;
    if (testLoop.isNull())
        testLoop = new QTestEventLoop(QCoreApplication::instance());
    return *testLoop;
}
