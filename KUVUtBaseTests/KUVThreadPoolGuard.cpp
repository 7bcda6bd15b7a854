// SPDX-License-Identifier: MIT
#include "KUVThreadPoolGuard.h"

#include "WaitEngine_p.h"

#include <QtCore/QPointer>

namespace {

const KUVUtBaseTests::Detail::WaitOwner guardOwner {"KUVThreadPoolGuard: ", "guard",
                                                    "guard is already waiting"};

} // namespace

class KUVThreadPoolGuardPrivate
{
public:
    // A pool may be a QObject's child and go before the guard: then there is nothing to wait for.
    QPointer<QThreadPool> pool;
    // Passed unchanged to QThreadPool::waitForDone(), so 0 only checks and a negative value waits
    // without limit.
    int limitMs;
};

KUVThreadPoolGuard::KUVThreadPoolGuard(QThreadPool *pool, int ms)
    : d(std::make_unique<KUVThreadPoolGuardPrivate>(KUVThreadPoolGuardPrivate {pool, ms}))
{
    // Construction still completes; the destructor then finds the null pointer and skips the wait.
    if (!pool)
        KUVUtBaseTests::Detail::WaitEngine::warnRefused(guardOwner, "KUVThreadPoolGuard()",
                                                        "with a null pool", "nothing is guarded");
}

// The chrono count can be wider than int, so it goes through clampedMSecs() before delegating,
// which also leaves the null check to the other constructor.
KUVThreadPoolGuard::KUVThreadPoolGuard(QThreadPool *pool, std::chrono::milliseconds limit)
    : KUVThreadPoolGuard(pool, KUVUtBaseTests::Detail::clampedMSecs(limit.count()))
{ }

KUVThreadPoolGuard::~KUVThreadPoolGuard()
{
    // The QPointer test must come first, as the pool may be gone. The wait blocks this thread
    // without running its event loop, so a task that needs that loop cannot finish meanwhile.
    if (d->pool && !d->pool->waitForDone(d->limitMs))
        QMessageLogger(nullptr, 0, nullptr)
            .warning("KUVThreadPoolGuard: the pool's tasks were still running %d ms after the "
                     "guard's scope ended; what they use may be destroyed under them",
                     d->limitMs);
}
