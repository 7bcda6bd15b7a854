// SPDX-License-Identifier: MIT
#include "KUVVirtualTime.h"

#include "EventDispatcher_p.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>
#include <QtCore/QThread>

namespace {

using KUVUtBaseTests::Detail::EventDispatcher;

// The component's warnings carry no file, line or function: the text says all there is.
void warn(const char *text, const char *detail = "")
{
    QMessageLogger(nullptr, 0, nullptr).warning("KUVVirtualTime: %s%s", text, detail);
}

} // namespace

bool KUVVirtualTime::installDispatcher()
{
    if (!EventDispatcher::isAvailable()) {
        warn("installDispatcher() called on a platform that has no dispatcher of the "
             "library's (it has one on Linux only); refused");
        return false;
    }
    if (QCoreApplication::instance()) {
        warn("installDispatcher() called after the QCoreApplication object was created; call it "
             "before; refused");
        return false;
    }
    // Qt refuses a second dispatcher with a warning of its own, and keeps neither: this one is
    // never made then.
    if (const QAbstractEventDispatcher *existing = QAbstractEventDispatcher::instance()) {
        warn("installDispatcher() called where the thread has an event dispatcher already: ",
             existing->metaObject()->className());
        return false;
    }
    QCoreApplication::setEventDispatcher(new EventDispatcher);
    return true;
}

bool KUVVirtualTime::hasDispatcher()
{
    return EventDispatcher::isAvailable() && EventDispatcher::current() != nullptr;
}
