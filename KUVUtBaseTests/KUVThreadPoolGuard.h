// SPDX-License-Identifier: MIT
#ifndef KUVTHREADPOOLGUARD_H
#define KUVTHREADPOOLGUARD_H

/// \file KUVThreadPoolGuard.h
/// KUVThreadPoolGuard: waits for a thread pool's tasks however a test leaves its scope.

#include "KUVUtBaseTestsExport.h"

#include <QtCore/QThreadPool>

#include <chrono>
#include <memory>

class KUVThreadPoolGuardPrivate;

/// Waits for the tasks of a QThreadPool when it goes out of scope, so that a test that returns
/// early (a failing ASSERT_) does not destroy its spies and objects while the pool's threads
/// still use them:
/// @code
/// KUVSignalSpy spy(&loader, &Loader::loaded);
/// KUVThreadPoolGuard pool;      // after the spy: it waits before the spy goes
/// QThreadPool::globalInstance()->start([&loader] { loader.load(); });
/// ASSERT_TRUE(KUVUtBaseTests::EmitsWithin(spy, 1000));
/// @endcode
///
/// It waits at most its limit; when the tasks are still running then, it gives one warning
/// that begins "KUVThreadPoolGuard: " and returns: a test must not hang on a task that never
/// ends. A negative limit waits until every task is done, as QThreadPool::waitForDone() does.
class KUVUTBASETESTS_EXPORT KUVThreadPoolGuard
{
public:
    /// Guards @p pool (the global one by default), waiting up to @p ms milliseconds at the end.
    explicit KUVThreadPoolGuard(QThreadPool *pool = QThreadPool::globalInstance(), int ms = 30000);
    /// Guards @p pool with a std::chrono limit.
    KUVThreadPoolGuard(QThreadPool *pool, std::chrono::milliseconds limit);
    /// Waits for the pool's tasks, up to the limit.
    ~KUVThreadPoolGuard();
    KUVThreadPoolGuard(const KUVThreadPoolGuard &) = delete;
    KUVThreadPoolGuard &operator=(const KUVThreadPoolGuard &) = delete;

private:
    std::unique_ptr<KUVThreadPoolGuardPrivate> d;
};

#endif // KUVTHREADPOOLGUARD_H
