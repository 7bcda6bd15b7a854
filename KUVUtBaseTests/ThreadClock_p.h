// SPDX-License-Identifier: MIT
// Private to the library and its VirtualTime component: not installed, not part of the API.
#ifndef KUVUTBASETESTS_THREADCLOCK_P_H
#define KUVUTBASETESTS_THREADCLOCK_P_H

#include "KUVUtBaseTestsExport.h"

#include <QtCore/QtGlobal>

namespace KUVUtBaseTests::Detail {

// The clock the waits of the calling thread measure their limits on: real time, unless the
// VirtualTime component has set a virtual one for the thread (while a KUVVirtualTime lives
// there), which reads nanoseconds from an arbitrary start. Set with null for real time again.
using ThreadClock = qint64 (*)(const void *context);
KUVUTBASETESTS_EXPORT void setThreadClock(ThreadClock clock, const void *context);

// The calling thread's clock as set; a null read() is real time.
struct ThreadClockRef
{
    ThreadClock read = nullptr;
    const void *context = nullptr;
};
ThreadClockRef currentThreadClock();

} // namespace KUVUtBaseTests::Detail

#endif // KUVUTBASETESTS_THREADCLOCK_P_H
