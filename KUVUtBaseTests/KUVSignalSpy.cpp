// SPDX-License-Identifier: MIT
#include "KUVSignalSpy.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QMetaType>
#include <QtCore/QPointer>
#include <QtCore/QThread>

#include <algorithm>
#include <climits>
#include <mutex>

#if defined(__SANITIZE_THREAD__)
#define KUV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KUV_THREAD_SANITIZER 1
#endif
#endif
#if defined(KUV_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

// QMetaObject::connect() publishes the spy to the emitting threads under Qt's own lock, which
// ThreadSanitizer cannot see (Qt is not instrumented): without these marks, everything the
// constructor wrote before connecting would look like a race with the first emission.
inline void publishToEmitters([[maybe_unused]] const void *spy)
{
#if defined(KUV_THREAD_SANITIZER)
    __tsan_release(const_cast<void *>(spy));
#endif
}

inline void receivedFromQt([[maybe_unused]] const void *spy)
{
#if defined(KUV_THREAD_SANITIZER)
    __tsan_acquire(const_cast<void *>(spy));
#endif
}

// The spy's warnings carry no file, line or function: the text says all there is.
QMessageLogger spyLog()
{
    return QMessageLogger(nullptr, 0, nullptr);
}

// The spy has no meta-object of its own, so QObject's method count is the first method index
// that no declared method occupies. The spy connects signals to it; Qt then delivers each
// emission through the virtual qt_metacall(), where the spy recognises the index again.
// Initialised when the library is loaded (Qt Core, which it links, is ready by then), so
// that the recording path reads it without the guard of a function-local static.
const int memberOffset = QObject::staticMetaObject.methodCount();

// Builds a variant in a slot that holds a default-constructed QVariant. That variant owns
// nothing, so its storage may be reused without destroying it, which saves a temporary, a move
// and two destructor calls per value. Should building throw, the slot gets a default variant
// back, so that the list around it can still be destroyed.
template <typename... Args> void buildInPlace(QVariant *slot, Args &&...args)
{
    struct RestoreOnThrow
    {
        QVariant *slot;
        ~RestoreOnThrow()
        {
            if (slot)
                new (slot) QVariant();
        }
    } restore {slot};
    new (slot) QVariant(std::forward<Args>(args)...);
    restore.slot = nullptr;
}

// A QVariant holds a copy of its value: a type without a copy constructor cannot be recorded.
bool isCopyable(const QMetaType &type)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return type.isCopyConstructible();
#else
    return type.iface() && type.iface()->copyCtr;
#endif
}

} // namespace

KUVSignalSpy::KUVSignalSpy(const QObject *sender, const char *signalText)
    : QObject(nullptr)
{
    if (!isObjectValid(sender))
        return;
    if (!signalText) {
        spyLog().warning("KUVSignalSpy: Null signal name is not valid");
        return;
    }
    // SIGNAL() puts the code digit '2' in front of the signature; only its two low bits count.
    if (((signalText[0] - '0') & 3) != QSIGNAL_CODE) {
        spyLog().warning("KUVSignalSpy: Not a valid signal, use the SIGNAL macro");
        return;
    }
    const QByteArray signature = QMetaObject::normalizedSignature(signalText + 1);
    const QMetaObject *meta = sender->metaObject();
    const int index = meta->indexOfMethod(signature.constData());
    if (index < 0) {
        spyLog().warning("KUVSignalSpy: No such signal: '%s'", signature.constData());
        return;
    }
    // indexOfMethod() finds slots and invokables too; connected as a signal, such an index
    // would stand for some other signal of the sender, recorded with the wrong types.
    const QMetaMethod method = meta->method(index);
    if (!isSignalMetaMethodValid(method))
        return;
    if (!connectToSignal(sender, index))
        return;
    signalSignature = signature;
    initArgs(method, sender);
}

KUVSignalSpy::KUVSignalSpy(const QObject *sender, const QMetaMethod &signalMethod)
    : QObject(nullptr)
{
    if (!isObjectValid(sender) || !isSignalMetaMethodValid(signalMethod))
        return;
    attach(sender, signalMethod);
}

KUVSignalSpy::KUVSignalSpy(const QObject *sender, const QMetaMethod &signalMethod,
                           FromMemberPointer)
    : QObject(nullptr)
{
    if (!isObjectValid(sender))
        return;
    // QMetaMethod::fromSignal() gives an invalid method for anything but a signal, so the
    // member's own name is lost by now: the sender's class is all there is to name.
    if (!signalMethod.isValid() || signalMethod.methodType() != QMetaMethod::Signal) {
        spyLog().warning(
            "KUVSignalSpy: Not a valid signal: the member pointer names no signal of '%s'",
            sender->metaObject()->className());
        return;
    }
    attach(sender, signalMethod);
}

void KUVSignalSpy::attach(const QObject *sender, const QMetaMethod &signalMethod)
{
    // The method index is connected on the sender: an index of another class would stand for
    // some other method of the sender's.
    if (!belongsToSender(sender, signalMethod))
        return;
    if (!connectToSignal(sender, signalMethod.methodIndex()))
        return;
    signalSignature = signalMethod.methodSignature();
    initArgs(signalMethod, sender);
}

KUVSignalSpy::~KUVSignalSpy()
{
    // The emission that ended the last wait hands the wake-up over under the lock and may
    // still hold it, in its own thread, when that wait has returned: let it finish before the
    // members go.
    const std::lock_guard<RecordLock> lock(recordLock);
    // Destroyed from a slot during a wait for several spies: that wait must end, too (a wait of
    // this spy alone ends with waitLoop).
    if (isWaiting && wakeLoop != &waitLoop)
        wakeLoop->exitLoop();
}

bool KUVSignalSpy::isValid() const
{
    return !signalSignature.isEmpty();
}

QByteArray KUVSignalSpy::signal() const
{
    return signalSignature;
}

const QList<QList<QVariant>> &KUVSignalSpy::GetData() const
{
    return recordedEmissions;
}

qsizetype KUVSignalSpy::count() const
{
    const std::lock_guard<RecordLock> lock(recordLock);
    return recordedEmissions.size();
}

QList<QList<QVariant>> KUVSignalSpy::snapshot() const
{
    const std::lock_guard<RecordLock> lock(recordLock);
    // A new outer list rather than a shared one: with its buffer shared, a later emission could
    // find the caller's copy already gone (the reference count is read relaxed), move entries
    // out of that buffer and so race with reads the caller made through it. The entries stay
    // shared, which is safe: nothing ever changes a recorded entry.
    return QList<QList<QVariant>>(recordedEmissions.cbegin(), recordedEmissions.cend());
}

QDebug KUVSignalSpy::describe(QDebug debug) const
{
    const QList<QList<QVariant>> record = snapshot();
    const QDebugStateSaver saver(debug);
    debug.nospace().noquote() << "KUVSignalSpy(";
    if (isValid())
        debug << signalSignature;
    else
        debug << "not attached";
    debug << ", " << record.size() << (record.size() == 1 ? " emission" : " emissions");
    debug.quote(); // strings among the values keep their quotes
    for (qsizetype i = 0; i < record.size(); ++i) {
        debug << (i == 0 ? ": " : "; ") << '#' << i << " (";
        const QList<QVariant> &entry = record.at(i);
        for (qsizetype j = 0; j < entry.size(); ++j)
            debug << (j == 0 ? "" : ", ") << entry.at(j);
        debug << ')';
    }
    debug << ')';
    return debug;
}

bool KUVSignalSpy::isObjectValid(const QObject *object)
{
    if (!object)
        spyLog().warning("KUVSignalSpy: Cannot spy on a null object");
    return object != nullptr;
}

bool KUVSignalSpy::isSignalMetaMethodValid(const QMetaMethod &method)
{
    const bool valid = method.isValid() && method.methodType() == QMetaMethod::Signal;
    if (!valid)
        spyLog().warning("KUVSignalSpy: Not a valid signal: '%s'",
                         method.methodSignature().constData());
    return valid;
}

bool KUVSignalSpy::belongsToSender(const QObject *sender, const QMetaMethod &method)
{
    const QMetaObject *senderMeta = sender->metaObject();
    const bool belongs = senderMeta->inherits(method.enclosingMetaObject());
    if (!belongs)
        spyLog().warning("KUVSignalSpy: Not a valid signal: '%s' belongs to '%s', which is "
                         "not '%s' or one of its base classes",
                         method.methodSignature().constData(),
                         method.enclosingMetaObject()->className(), senderMeta->className());
    return belongs;
}

bool KUVSignalSpy::connectToSignal(const QObject *sender, int signalIndex)
{
    publishToEmitters(this);
    const bool connected = QMetaObject::connect(sender, signalIndex, this, memberOffset,
                                                Qt::DirectConnection, nullptr);
    if (!connected)
        spyLog().warning("KUVSignalSpy: QMetaObject::connect returned false. Unable to connect.");
    return connected;
}

void KUVSignalSpy::initArgs(const QMetaMethod &method, const QObject *sender)
{
    argumentTypeIds.reserve(method.parameterCount());
    argumentMetaTypes.reserve(method.parameterCount());
    for (int index = 0; index < method.parameterCount(); ++index) {
        int typeId = method.parameterType(index);
        if (typeId == QMetaType::UnknownType && sender) {
            // The sender's moc code can name types its meta-object could not, such as those
            // declared as meta-types in its header; it answers with their QMetaType.
            QMetaType resolved;
            void *argv[] = {&resolved, &index};
            QMetaObject::metacall(const_cast<QObject *>(sender),
                                  QMetaObject::RegisterMethodArgumentMetaType, method.methodIndex(),
                                  argv);
            typeId = resolved.id();
        }
        // Resolved once here: looking a QMetaType up by id on every emission costs more than
        // building the variant.
        QMetaType metaType(typeId);
        if (typeId == QMetaType::UnknownType) {
            spyLog().warning("KUVSignalSpy: Unable to handle parameter '%s' of type '%s' of method "
                             "'%s', use qRegisterMetaType to register it.",
                             method.parameterNames().value(index).constData(),
                             method.parameterTypes().value(index).constData(),
                             method.name().constData());
        } else if (!isCopyable(metaType)) {
            // A QVariant holds a copy; for such a type Qt would warn on every emission instead.
            spyLog().warning("KUVSignalSpy: Unable to record parameter '%s' of type '%s' of method "
                             "'%s': the type cannot be copied; it is recorded as an invalid "
                             "QVariant.",
                             method.parameterNames().value(index).constData(),
                             method.parameterTypes().value(index).constData(),
                             method.name().constData());
            metaType = QMetaType();
        }
        argumentTypeIds.append(typeId);
        argumentMetaTypes.append(metaType);
    }
    recording.store(true, std::memory_order_release);
}

// Inlined into both callers: a call of its own would cost a signal without parameters more than it
// saves in code size.
template <typename... Entry> Q_ALWAYS_INLINE void KUVSignalSpy::record(Entry &&...entry)
{
    const std::lock_guard<RecordLock> lock(recordLock);
    recordedEmissions.emplaceBack(std::forward<Entry>(entry)...);
    if (isWaiting && !wakeUpQueued) {
        wakeUpQueued = true;
        // Still under the lock: once the lock is free, a wait that saw this entry may return
        // and its spy be destroyed. From another thread, wakeUp() posts to the waiting one.
        wakeLoop->wakeUp();
    }
}

int KUVSignalSpy::appendEmpty()
{
    record(); // made in place: a signal without parameters needs no variant work at all
    return -1;
}

int KUVSignalSpy::appendArgs(void **args)
{
    const qsizetype count = argumentMetaTypes.size();
    QList<QVariant> emission(count);
    QVariant *slot = emission.data();
    for (qsizetype i = 0; i < count; ++i) {
        const void *value = args[i + 1];
        if (argumentTypeIds.at(i) == QMetaType::QVariant)
            buildInPlace(slot + i, *static_cast<const QVariant *>(value));
        else // an invalid meta-type (announced at attachment) gives an invalid QVariant
            buildInPlace(slot + i, argumentMetaTypes.at(i), value);
    }
    record(std::move(emission));
    return -1;
}

int KUVSignalSpy::qt_metacall(QMetaObject::Call call, int id, void **args)
{
    // Emissions come first: for the spy's own index QObject's qt_metacall() would only take its
    // method count off, so it is skipped on the recording path and the result is the same.
    if (call == QMetaObject::InvokeMetaMethod && id == memberOffset) {
        receivedFromQt(this);
        // Pairs with the store at the end of initArgs(): the parameter types are complete.
        if (!recording.load(std::memory_order_acquire))
            return -1;
        // Both return -1, the result for a call that was handled, so that they are tail calls.
        return argumentMetaTypes.isEmpty() ? appendEmpty() : appendArgs(args);
    }
    id = QObject::qt_metacall(call, id, args);
    if (id >= 0 && call == QMetaObject::InvokeMetaMethod)
        --id; // the spy's index, as seen past QObject's methods
    return id;
}

bool KUVSignalSpy::wait(int ms)
{
    if (refusesToWait("wait()", ms))
        return false;
    return waitForSize(ms, 1, true);
}

bool KUVSignalSpy::wait(std::chrono::milliseconds limit)
{
    return wait(int(std::clamp<std::chrono::milliseconds::rep>(limit.count(), INT_MIN, INT_MAX)));
}

bool KUVSignalSpy::waitForCount(int n, int ms)
{
    if (refusesToWait("waitForCount()", ms))
        return false;
    if (n < 0) {
        spyLog().warning("KUVSignalSpy: waitForCount() refuses a negative count (%d)", n);
        return false;
    }
    return waitForSize(ms, n, false);
}

bool KUVSignalSpy::waitForSize(int ms, qsizetype wanted, bool countFromNow)
{
    // The common waits, with the lock taken once per step: to begin (and check), once per
    // round of the loop, and to end.
    waitLoop.prepareWait();
    const qsizetype sizeAtStart = startWaiting(&waitLoop);
    const qsizetype target = countFromNow ? sizeAtStart + wanted : wanted;
    const auto roundEnded = [this, target] { return clearWakeUp() >= target; };
    const WaitEnd end
        = sizeAtStart >= target ? WaitEnd::Reached : waitLoop.runUntil(ms, roundEnded);
    if (end != WaitEnd::ObjectDestroyed) // else `this` is gone
        stopWaiting();
    return end == WaitEnd::Reached;
}

bool KUVSignalSpy::waitForMatch(const std::function<bool(const QList<QVariant> &)> &matches, int ms)
{
    if (refusesToWait("waitForMatch()", ms))
        return false;
    qsizetype checked = 0;
    const auto matchArrived = [&] {
        // Copied out, so that the predicate runs without the lock.
        for (const QList<QVariant> &entry : entriesFrom(checked)) {
            ++checked;
            if (matches(entry))
                return true;
        }
        return false;
    };
    return waitFor(ms, matchArrived) == WaitEnd::Reached;
}

bool KUVSignalSpy::noEmissionWithin(int ms)
{
    if (refusesToWait("noEmissionWithin()", ms))
        return false;
    if (!isValid()) {
        spyLog().warning("KUVSignalSpy: noEmissionWithin() called on a spy that is not attached "
                         "to any signal; refused, since it could only pass by accident");
        return false;
    }
    const qsizetype before = count();
    return waitFor(ms, [this, before] { return count() > before; }) == WaitEnd::TimedOut;
}

bool KUVSignalSpy::waitForAll(const QList<KUVSignalSpy *> &spies, int ms)
{
    return waitForSpies("waitForAll()", spies, ms, true);
}

bool KUVSignalSpy::waitForAny(const QList<KUVSignalSpy *> &spies, int ms)
{
    return waitForSpies("waitForAny()", spies, ms, false);
}

bool KUVSignalSpy::refusesToWait(const char *caller, int ms) const
{
    // Checked first: the other tests read state that only the spy's thread may read unlocked.
    if (waitLoop.thread() != QThread::currentThread()) {
        spyLog().warning("KUVSignalSpy: %s called from a thread other than the spy's own; "
                         "refused",
                         caller);
        return true;
    }
    if (!QCoreApplication::instance()) {
        spyLog().warning("KUVSignalSpy: %s called without a QCoreApplication object, so no event "
                         "loop can run; refused",
                         caller);
        return true;
    }
    if (ms < 0) {
        spyLog().warning("KUVSignalSpy: %s refuses a negative time limit (%d ms)", caller, ms);
        return true;
    }
    if (isWaiting) {
        spyLog().warning("KUVSignalSpy: %s called while this spy is already waiting; refused",
                         caller);
        return true;
    }
    return false;
}

bool KUVSignalSpy::refusesSpies(const char *caller, const QList<KUVSignalSpy *> &spies, int ms)
{
    const char *problem = nullptr;
    if (spies.isEmpty())
        problem = "with no spies";
    else if (spies.contains(nullptr))
        problem = "with a null spy";
    if (problem) {
        spyLog().warning("KUVSignalSpy: %s called %s; refused", caller, problem);
        return true;
    }
    for (const KUVSignalSpy *spy : spies) {
        if (spy->refusesToWait(caller, ms))
            return true;
        if (!spy->isValid()) {
            spyLog().warning("KUVSignalSpy: %s called with a spy that is not attached to any "
                             "signal, which can never be satisfied; refused",
                             caller);
            return true;
        }
    }
    return false;
}

bool KUVSignalSpy::waitForSpies(const char *caller, const QList<KUVSignalSpy *> &spies, int ms,
                                bool all)
{
    if (refusesSpies(caller, spies, ms))
        return false;
    // A spy destroyed from a slot during the wait ends it (its destructor wakes the loop); the
    // guards tell which are gone.
    const QList<QPointer<KUVSignalSpy>> guarded(spies.cbegin(), spies.cend());
    bool satisfied = false;
    // Ends the wait once the spies are satisfied, or once one of them is gone.
    const auto roundEnded = [&] {
        qsizetype recorded = 0;
        bool anyGone = false;
        for (const QPointer<KUVSignalSpy> &spy : guarded) {
            anyGone = anyGone || spy.isNull();
            if (spy.isNull())
                continue;
            recorded += spy->clearWakeUp() > 0 ? 1 : 0;
        }
        satisfied = all ? recorded == guarded.size() : recorded > 0;
        return satisfied || anyGone;
    };
    QTestEventLoop group;
    group.prepareWait();
    for (KUVSignalSpy *spy : spies)
        spy->startWaiting(&group);
    if (!roundEnded())
        group.runUntil(ms, roundEnded);
    for (const QPointer<KUVSignalSpy> &spy : guarded) {
        if (!spy.isNull())
            spy->stopWaiting(); // under the spy's lock: no emission reaches `group` after this
    }
    return satisfied;
}

qsizetype KUVSignalSpy::startWaiting(QTestEventLoop *loop)
{
    const std::lock_guard<RecordLock> lock(recordLock);
    isWaiting = true;
    wakeUpQueued = false;
    wakeLoop = loop;
    return recordedEmissions.size();
}

void KUVSignalSpy::stopWaiting()
{
    const std::lock_guard<RecordLock> lock(recordLock);
    isWaiting = false;
    wakeLoop = &waitLoop;
}

qsizetype KUVSignalSpy::clearWakeUp()
{
    const std::lock_guard<RecordLock> lock(recordLock);
    wakeUpQueued = false;
    return recordedEmissions.size();
}

QList<QList<QVariant>> KUVSignalSpy::entriesFrom(qsizetype first) const
{
    const std::lock_guard<RecordLock> lock(recordLock);
    return QList<QList<QVariant>>(recordedEmissions.cbegin() + first, recordedEmissions.cend());
}

KUVSignalSpy::WaitEnd KUVSignalSpy::waitFor(int ms, const std::function<bool()> &reached)
{
    waitLoop.prepareWait();
    // Raised before the first check: an emission from now on queues a wake-up, so none slips
    // in between the check and the loop.
    startWaiting(&waitLoop);
    const auto roundEnded = [&] {
        clearWakeUp();
        return reached();
    };
    const WaitEnd end = reached() ? WaitEnd::Reached : waitLoop.runUntil(ms, roundEnded);
    if (end != WaitEnd::ObjectDestroyed) // else `this` is gone
        stopWaiting();
    return end;
}
