// SPDX-License-Identifier: MIT
#ifndef QTESTEVENTLOOP_H
#define QTESTEVENTLOOP_H

#include "KUVUtBaseTestsExport.h"

#include <QtCore/QObject>

#include <chrono>

class QEventLoop;
class QTimerEvent;

/// A nested event loop with a time limit, for tests.
///
/// enterLoopMSecs() runs a QEventLoop until exitLoop() is called or its time limit passes;
/// timeout() then tells which of the two ended it. The object belongs to the thread that
/// created it: every call except exitLoop() must be made from that thread. exitLoop() may be
/// called from any thread; from a foreign thread it queues the work to the owning thread.
///
/// One object runs at most one loop at a time. Calling enterLoopMSecs() (or enterLoop()) while
/// this object already runs a loop is refused: the call returns at once with a warning that
/// begins "QTestEventLoop: ", and the running loop, its time limit and timeout() are untouched.
/// Apart from that refusal the class reports nothing.
///
/// The class has the name of the one in Qt's QtTest module: a program links one or the other.
///
/// Limits in seconds are converted to milliseconds without overflow and clamped to the largest
/// interval a Qt timer accepts (INT_MAX ms, about 24.8 days). A negative limit arms no timer
/// (Qt warns); the loop then runs until exitLoop().
class KUVUTBASETESTS_EXPORT QTestEventLoop : public QObject
{
    Q_OBJECT
public:
    explicit QTestEventLoop(QObject *parent = nullptr);
    ~QTestEventLoop() override;

    /// Runs the loop with a limit of @p secs seconds.
    void enterLoop(int secs);
    /// Runs the loop with a limit of @p limit (clamped to the int range of milliseconds).
    void enterLoop(std::chrono::milliseconds limit);
    /// Runs the loop with a limit of @p ms milliseconds (a coarse timer, accurate to about 5%).
    /// Returns when exitLoop() is called, the limit passes, or something else ends the loop
    /// (QCoreApplication::exit(), for instance); in the last case timeout() stays false and the
    /// time-limit timer keeps running until it fires or the next loop starts.
    void enterLoopMSecs(int ms);
    /// Replaces the running time limit by one of @p secs seconds, counted from now. On an idle
    /// object it starts a time-limit timer all the same; when it fires, timeout() turns true.
    void changeInterval(int secs);
    /// True when the last loop was ended by its time limit (or, on an idle object, when a timer
    /// started by changeInterval() has fired since the last loop began).
    bool timeout() const;

    /// The process-wide shared instance, created on first use (and again after it has been
    /// deleted) as a child of the QCoreApplication object, or without a parent when there is
    /// none; it is then never deleted. Not thread-safe: request it from one thread at a time.
    static QTestEventLoop &instance();

public Q_SLOTS:
    /// Ends the running loop and stops its time limit; harmless when no loop runs. Callable
    /// from any thread: from a foreign thread it posts a queued call of itself to the owning
    /// thread, so the loop ends when that thread processes its events.
    void exitLoop();

protected:
    void timerEvent(QTimerEvent *e) override;

private:
    friend class KUVSignalSpy; // tells a stale wake-up from a loop ended from outside

    bool hasTimedOut = false;
    int loopTimerId = -1;
    QEventLoop *activeLoop = nullptr;
};

#endif // QTESTEVENTLOOP_H
