// SPDX-License-Identifier: MIT
#include "KUVSignalSpy.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QMetaObject>
#include <QtCore/QMetaType>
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

void KUVSignalSpy::appendArgs(void **args)
{
    receivedFromQt(this);
    // Pairs with the store at the end of initArgs(): the parameter types are complete.
    if (!recording.load(std::memory_order_acquire))
        return;
    const qsizetype count = argumentTypeIds.size();
    QList<QVariant> emission;
    if (count > 0) {
        emission = QList<QVariant>(count);
        QVariant *slot = emission.data();
        for (qsizetype i = 0; i < count; ++i) {
            const void *value = args[i + 1];
            if (argumentTypeIds.at(i) == QMetaType::QVariant)
                buildInPlace(slot + i, *static_cast<const QVariant *>(value));
            else if (argumentMetaTypes.at(i).isValid())
                buildInPlace(slot + i, argumentMetaTypes.at(i), value);
            // else: left an invalid QVariant, as announced at attachment
        }
    }

    const std::lock_guard<RecordLock> lock(recordLock);
    recordedEmissions.append(std::move(emission));
    if (isWaiting && !wakeUpQueued) {
        wakeUpQueued = true;
        // Still under the lock: once the lock is free, a wait that saw this entry may return
        // and its spy be destroyed. exitLoop() queues itself to the spy's thread when this
        // emission comes from another one.
        waitLoop.exitLoop();
    }
}

int KUVSignalSpy::qt_metacall(QMetaObject::Call call, int id, void **args)
{
    // Emissions come first: for the spy's own index QObject's qt_metacall() would only take its
    // method count off, so it is skipped on the recording path and the result is the same.
    if (call == QMetaObject::InvokeMetaMethod && id == memberOffset) {
        appendArgs(args);
        return -1;
    }
    id = QObject::qt_metacall(call, id, args);
    if (id >= 0 && call == QMetaObject::InvokeMetaMethod)
        --id; // the spy's index, as seen past QObject's methods
    return id;
}

bool KUVSignalSpy::wait(int ms)
{
    return waitForRecords("wait()", ms, 1, CountFrom::Now);
}

bool KUVSignalSpy::wait(std::chrono::milliseconds limit)
{
    return wait(int(std::clamp<std::chrono::milliseconds::rep>(limit.count(), INT_MIN, INT_MAX)));
}

bool KUVSignalSpy::waitForCount(int n, int ms)
{
    if (n < 0) {
        spyLog().warning("KUVSignalSpy: waitForCount() refuses a negative count (%d)", n);
        return false;
    }
    return waitForRecords("waitForCount()", ms, n, CountFrom::Start);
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

bool KUVSignalSpy::waitForRecords(const char *caller, int ms, qsizetype count, CountFrom from)
{
    if (refusesToWait(caller, ms))
        return false;
    qsizetype target = count;
    {
        const std::lock_guard<RecordLock> lock(recordLock);
        if (from == CountFrom::Now)
            target += recordedEmissions.size();
        if (recordedEmissions.size() >= target)
            return true;
        // Taking the count and raising the flag in one step: no emission can slip in between.
        isWaiting = true;
        wakeUpQueued = false;
    }
    const WaitEnd end = runWaitLoop(caller, ms, target);
    if (end == WaitEnd::SpyDestroyed)
        return false; // `this` is gone
    const std::lock_guard<RecordLock> lock(recordLock);
    isWaiting = false;
    return end == WaitEnd::Reached;
}

KUVSignalSpy::WaitEnd KUVSignalSpy::runWaitLoop(const char *caller, int ms, qsizetype target)
{
    using LoopEnd = QTestEventLoop::LoopEnd;
    const QDeadlineTimer deadline(ms, Qt::PreciseTimer);
    int limit = ms;
    for (;;) {
        const LoopEnd end = waitLoop.runLoop(caller, limit);
        if (end == LoopEnd::ObjectDestroyed)
            return WaitEnd::SpyDestroyed;
        {
            const std::lock_guard<RecordLock> lock(recordLock);
            if (recordedEmissions.size() >= target)
                return WaitEnd::Reached;
            wakeUpQueued = false;
        }
        // A loop ended from outside (QCoreApplication::exit(), say) ends the wait too.
        if (end != LoopEnd::ExitLoop && end != LoopEnd::TimeLimit)
            return WaitEnd::NotReached;
        // Not there yet: a wake-up that did not bring the awaited count (left from an earlier
        // round or wait, or one emission short of the target), or a coarse time-limit timer
        // that fired a little early. Wait for what remains, rounded up to whole milliseconds.
        const qint64 remainingNSecs = deadline.remainingTimeNSecs();
        if (remainingNSecs <= 0)
            return WaitEnd::NotReached;
        limit = int((remainingNSecs + 999999) / 1000000);
    }
}
