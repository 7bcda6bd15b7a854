// SPDX-License-Identifier: MIT
#ifndef KUVVIRTUALTIME_H
#define KUVVIRTUALTIME_H

/// \file KUVVirtualTime.h
/// KUVVirtualTime: the library's own event dispatcher, for the component
/// KUVUtBaseTests::VirtualTime.

#include "KUVUtBaseTestsExport.h"

/// The library's event dispatcher, a complete QAbstractEventDispatcher of its own (Linux).
///
/// A test program installs it for its main thread before the QCoreApplication exists, in code
/// or through KUVUtBaseTests::GTestMain (`--kuv-virtual-time`, or `KUV_VIRTUAL_TIME=1` in the
/// environment). It runs posted events, timers (QTimer, QTimer::singleShot,
/// QObject::startTimer(), QBasicTimer) and socket notifiers as Qt's own dispatchers do, on the
/// thread's clock. Find it with `find_package(KUVUtBaseTests COMPONENTS VirtualTime)` and link
/// `KUVUtBaseTests::VirtualTime`.
class KUVUTBASETESTS_VIRTUALTIME_EXPORT KUVVirtualTime
{
public:
    /// Installs the library's dispatcher for the main thread; call it before the
    /// QCoreApplication object is created. Returns false after one warning that begins
    /// "KUVVirtualTime: " where the thread has a dispatcher already (it names that one), where
    /// the application object exists, where it is called from another thread than the one that
    /// will be the main thread, and where the platform has no such dispatcher (Windows, macOS).
    /// Nothing is leaked then.
    static bool installDispatcher();
    /// True when the calling thread runs the library's dispatcher.
    static bool hasDispatcher();

    KUVVirtualTime() = delete;
};

#endif // KUVVIRTUALTIME_H
