// SPDX-License-Identifier: MIT
// Private to the library and its VirtualTime component: not installed, not part of the API.
#ifndef KUVUTBASETESTS_THREADCLOCK_P_H
#define KUVUTBASETESTS_THREADCLOCK_P_H

#include "KUVUtBaseTestsExport.h"

#include <QtCore/QtGlobal>

namespace KUVUtBaseTests::Detail {

// The clock every wait of the calling thread measures its limit on, in nanoseconds from an
// arbitrary start: the monotonic clock, unless the VirtualTime component has set a virtual one
// for the thread (while a KUVVirtualTime lives there). Set it with null to return to real time.
using ThreadClock = qint64 (*)(const void *context);
KUVUTBASETESTS_EXPORT void setThreadClock(ThreadClock clock, const void *context);
KUVUTBASETESTS_EXPORT qint64 threadClockNs();

} // namespace KUVUtBaseTests::Detail

#endif // KUVUTBASETESTS_THREADCLOCK_P_H
