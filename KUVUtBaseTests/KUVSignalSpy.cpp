// SPDX-License-Identifier: MIT
#include "KUVSignalSpy.h"

#include "SignalRecording_p.h"
#include "WaitEngine_p.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QItemSelectionModel>
#include <QtCore/QMetaObject>
#include <QtCore/QMetaType>
#include <QtCore/QPointer>
#include <QtCore/QThread>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace KUVUtBaseTests::Detail {

namespace {

// QDebug's output of a model index reads its model, which by the time a test fails may be gone;
// so do the lists and maps that hold one. These are written from their own fields instead, and
// so are the persistent indexes and selections beside them, for one look. (A persistent index
// alone is safe: its model invalidates it as it goes.)
bool holdsModelIndexes(const QVariant &value)
{
    const QMetaType type = value.metaType();
    if (type == QMetaType::fromType<QModelIndex>() || type == QMetaType::fromType<QModelIndexList>()
        || type == QMetaType::fromType<QPersistentModelIndex>()
        || type == QMetaType::fromType<QItemSelection>())
        return true;
    const auto anyHolds = [](const auto &values) {
        return std::any_of(values.cbegin(), values.cend(), holdsModelIndexes);
    };
    if (type == QMetaType::fromType<QVariantList>())
        return anyHolds(value.value<QVariantList>());
    if (type == QMetaType::fromType<QVariantMap>())
        return anyHolds(value.value<QVariantMap>());
    if (type == QMetaType::fromType<QVariantHash>())
        return anyHolds(value.value<QVariantHash>());
    return false;
}

template <typename Index> void writeIndex(QDebug &debug, const char *name, const Index &index)
{
    debug << name;
    if (index.isValid())
        debug << "(row " << index.row() << ", column " << index.column() << ", id "
              << index.internalId() << ')';
    else
        debug << "(invalid)";
}

template <typename Items, typename Write>
void writeItems(QDebug &debug, const Items &items, const Write &write)
{
    debug << '(';
    for (auto item = items.cbegin(); item != items.cend(); ++item) {
        debug << (item == items.cbegin() ? "" : ", ");
        write(item);
    }
    debug << ')';
}

// What goes inside "QVariant(<type>, ...)" for a value that holdsModelIndexes().
void writeHeld(QDebug &debug, const QVariant &value)
{
    const QMetaType type = value.metaType();
    if (type == QMetaType::fromType<QModelIndex>()) {
        writeIndex(debug, "QModelIndex", value.value<QModelIndex>());
    } else if (type == QMetaType::fromType<QPersistentModelIndex>()) {
        writeIndex(debug, "QPersistentModelIndex", value.value<QPersistentModelIndex>());
    } else if (type == QMetaType::fromType<QModelIndexList>()) {
        writeItems(debug, value.value<QModelIndexList>(),
                   [&](auto index) { writeIndex(debug, "QModelIndex", *index); });
    } else if (type == QMetaType::fromType<QItemSelection>()) {
        debug << "QItemSelection";
        writeItems(debug, value.value<QItemSelection>(), [&](auto range) {
            debug << "rows " << range->top() << '-' << range->bottom() << " columns "
                  << range->left() << '-' << range->right();
        });
    } else if (type == QMetaType::fromType<QVariantList>()) {
        writeItems(debug, value.value<QVariantList>(),
                   [&](auto item) { KUVUtBaseTests::Detail::writeValue(debug, *item); });
    } else {
        const auto writeMap = [&debug](const auto &map) {
            writeItems(debug, map, [&](auto item) {
                debug << item.key() << ": ";
                KUVUtBaseTests::Detail::writeValue(debug, item.value());
            });
        };
        if (type == QMetaType::fromType<QVariantMap>())
            writeMap(value.value<QVariantMap>());
        else
            writeMap(value.value<QVariantHash>());
    }
}

} // namespace

void writeValue(QDebug &debug, const QVariant &value)
{
    const QDebugStateSaver saver(debug);
    if (!holdsModelIndexes(value)) {
        debug << value;
        return;
    }
    debug.nospace() << "QVariant(" << value.metaType().name() << ", ";
    writeHeld(debug, value);
    debug << ')';
}

void writeEntries(QDebug &debug, const QList<QList<QVariant>> &entries, qsizetype firstNumber)
{
    writeEntries(debug, entries, entries.size(), firstNumber);
}

void writeEntries(QDebug &debug, const QList<QList<QVariant>> &shown, qsizetype listed,
                  qsizetype firstNumber)
{
    writeListing(debug, shown, nullptr, listed, firstNumber);
}

void writeListing(QDebug &debug, const QList<QList<QVariant>> &shown,
                  const QList<QByteArray> *labels, qsizetype listed, qsizetype firstNumber)
{
    const bool oneALine = listed > 3;
    // Of a listing's tail, shown holds only what is shown.
    const qsizetype tailOffset = listed - shown.size();
    const QDebugStateSaver saver(debug);
    debug.nospace();
    forEachListed(
        listed,
        [&](qsizetype i) {
            const qsizetype at = i < listedHead ? i : i - tailOffset;
            debug << (oneALine ? "\n  " : i == 0 ? "" : "; ") << '#' << firstNumber + i << ' ';
            if (labels)
                debug.noquote() << labels->at(at) << ' ';
            debug << '(';
            const QList<QVariant> &entry = shown.at(at);
            for (qsizetype j = 0; j < entry.size(); ++j) {
                debug << (j == 0 ? "" : ", ");
                const QVariant &value = entry.at(j);
                QString text;
                {
                    QDebug valueDebug(&text);
                    valueDebug.nospace();
                    writeValue(valueDebug, value);
                }
                const QMetaType type = value.metaType();
                const qsizetype length = type == QMetaType::fromType<QString>()
                    ? value.toString().size()
                    : type == QMetaType::fromType<QByteArray>() ? value.toByteArray().size()
                                                                : text.size();
                debug.noquote() << shortenedForListing(text, length);
                debug.quote();
            }
            debug << ')';
        },
        [&](qsizetype left) { debug << "\n  ... " << left << " more ..."; });
}

} // namespace KUVUtBaseTests::Detail

namespace {

using KUVUtBaseTests::Detail::clampedMSecs;
using KUVUtBaseTests::Detail::isMemberSignalOfSender;
using KUVUtBaseTests::Detail::isObjectValid;
using KUVUtBaseTests::Detail::isSignalOfSender;
using KUVUtBaseTests::Detail::signalOfText;
using KUVUtBaseTests::Detail::SpinLock;
using KUVUtBaseTests::Detail::takeOverFromQt;
using KUVUtBaseTests::Detail::WaitEnd;
using KUVUtBaseTests::Detail::WaitEngine;
using KUVUtBaseTests::Detail::warnNoEntry;

const KUVUtBaseTests::Detail::WaitOwner spyOwner {"KUVSignalSpy: ", "spy",
                                                  "spy is already waiting"};

// The spy has no meta-object of its own, so QObject's method count is the first method index
// that no declared method occupies. The spy connects signals to it; Qt then delivers each
// emission through the virtual qt_metacall(), where the spy recognises the index again.
// Initialised when the library is loaded (Qt Core, which it links, is ready by then), so
// that the recording path reads it without the guard of a function-local static.
const int memberOffset = QObject::staticMetaObject.methodCount();

} // namespace

class KUVSignalSpyPrivate
{
public:
    explicit KUVSignalSpyPrivate(KUVSignalSpy *q)
        : q(q)
    { }

    bool attach(const QObject *sender, const QMetaMethod &signalMethod);
    bool connectToSignal(const QObject *sender, int signalIndex);
    void initArgs(const QMetaMethod &method, const QObject *sender);
    // Both return -1, what qt_metacall() returns for a call it handled.
    int recordEmpty();
    // With the time of the emission (recordTimes()): off the default path.
    Q_DECL_COLD_FUNCTION int recordTimed(void **args);
    int record(void **args);

    bool refuses(const char *caller, qint64 ms) const
    {
        return engine.refuses({caller, q->thread(), ms}) != WaitEngine::Refusal::None;
    }
    qsizetype size() const
    {
        const std::scoped_lock lock(engine.lock());
        return recordedEmissions.size();
    }
    // Every emission recorded since construction, those that clear() dropped included.
    qsizetype total() const
    {
        const std::scoped_lock lock(engine.lock());
        return cleared + recordedEmissions.size();
    }
    // The entries from the @p first of all emissions recorded on; @p first becomes the total.
    QList<QList<QVariant>> entriesSince(qsizetype &first) const
    {
        const std::scoped_lock lock(engine.lock());
        const qsizetype from = std::max<qsizetype>(first - cleared, 0);
        first = cleared + recordedEmissions.size();
        return QList<QList<QVariant>>(recordedEmissions.cbegin() + from, recordedEmissions.cend());
    }
    QList<QList<QVariant>> copy() const
    {
        const std::scoped_lock lock(engine.lock());
        // A new outer list rather than a shared one: with its buffer shared, a later emission
        // could find the caller's copy already gone (the reference count is read relaxed), move
        // entries out of that buffer and so race with reads the caller made through it. The
        // entries stay shared, which is safe: nothing ever changes a recorded entry.
        return QList<QList<QVariant>>(recordedEmissions.cbegin(), recordedEmissions.cend());
    }
    // What a listing shows of the entries from @p first on, at most @p count of them, in one go
    // under the lock (see forEachExcerpted()); @p listed becomes how many there are in all.
    QList<QList<QVariant>> excerpt(qsizetype &first, qsizetype count, qsizetype &listed) const
    {
        QList<QList<QVariant>> shown;
        const std::scoped_lock lock(engine.lock());
        listed = KUVUtBaseTests::Detail::forEachExcerpted(
            recordedEmissions.size(), first, count,
            [&](qsizetype i) { shown.append(recordedEmissions.at(i)); });
        return shown;
    }
    // The waits, each with the limit as the caller gave it (an int or a std::chrono count),
    // for the refusals to name.
    bool wait(qint64 ms);
    bool waitForCount(int n, qint64 ms);
    bool waitForMatch(const std::function<bool(const QList<QVariant> &)> &matches, qint64 ms);
    bool noEmissionWithin(qint64 ms);
    // True once at least @p wanted emissions are recorded (at once, or within @p ms).
    bool waitForSize(const char *caller, qint64 ms, qsizetype wanted)
    {
        if (size() >= wanted) {
            // No loop needed: reached before it would start.
            const KUVUtBaseTests::Detail::ThreadClock *clock
                = KUVUtBaseTests::Detail::currentThreadClock();
            KUVUtBaseTests::Detail::finishWait(WaitEnd::Reached,
                                               clock && clock->isVirtual() ? 0 : -1);
            return true;
        }
        return engine.wait(caller, clampedMSecs(ms), [this, wanted] { return size() >= wanted; })
            == WaitEnd::Reached;
    }

    KUVSignalSpy *const q;
    QByteArray signalSignature;
    KUVUtBaseTests::Detail::ArgumentTypes argumentTypes;
    // Set once the spy is completely set up: an emission from another thread may arrive as soon
    // as the connection exists, before the parameter types are known. One load tells both
    // whether to record and how.
    enum Recording : unsigned char { NotYet, WithoutParameters, WithParameters, Timed };
    std::atomic<Recording> recording {NotYet};
    // Guarded by the engine's lock, as is the engine's wake-up state.
    QList<QList<QVariant>> recordedEmissions;
    // Under the lock as well, from recordTimes() on: when each entry came (-1 for one before),
    // on the clock of the spy's thread as recordTimes() found it, from that call.
    QList<qint64> emissionTimes;
    const KUVUtBaseTests::Detail::ThreadClock *timesClock = nullptr;
    qint64 timesStartedNs = 0;
    QElapsedTimer timesStarted;
    // How many emissions clear() has dropped, so that a wait can tell where it stands after one.
    qsizetype cleared = 0;
    // Declared last, so destroyed first: it waits for an emission still handing over its
    // wake-up, and ends a wait that runs.
    WaitEngine engine {spyOwner};
};

KUVSignalSpy::KUVSignalSpy(const QObject *sender, const char *signalText)
    : QObject(nullptr)
    , d(std::make_unique<KUVSignalSpyPrivate>(this))
{
    if (!isObjectValid(spyOwner.prefix, sender))
        return;
    // The spy's signal() is the text as the caller gave it, normalized.
    QByteArray normalized;
    if (const QMetaMethod method = signalOfText(spyOwner.prefix, sender, signalText, &normalized);
        method.isValid() && d->attach(sender, method))
        d->signalSignature = normalized;
}

KUVSignalSpy::KUVSignalSpy(const QObject *sender, const QMetaMethod &signalMethod)
    : QObject(nullptr)
    , d(std::make_unique<KUVSignalSpyPrivate>(this))
{
    if (isObjectValid(spyOwner.prefix, sender)
        && isSignalOfSender(spyOwner.prefix, sender, signalMethod))
        d->attach(sender, signalMethod);
}

KUVSignalSpy::KUVSignalSpy(const QObject *sender, const QMetaMethod &signalMethod,
                           FromMemberPointer)
    : QObject(nullptr)
    , d(std::make_unique<KUVSignalSpyPrivate>(this))
{
    if (isObjectValid(spyOwner.prefix, sender)
        && isMemberSignalOfSender(spyOwner.prefix, sender, signalMethod))
        d->attach(sender, signalMethod);
}

bool KUVSignalSpyPrivate::attach(const QObject *sender, const QMetaMethod &signalMethod)
{
    if (!connectToSignal(sender, signalMethod.methodIndex()))
        return false;
    signalSignature = signalMethod.methodSignature();
    initArgs(signalMethod, sender);
    return true;
}

// Out of line, so that the private class is complete where the record is released.
KUVSignalSpy::~KUVSignalSpy() = default;

bool KUVSignalSpy::isValid() const
{
    return !d->signalSignature.isEmpty();
}

QByteArray KUVSignalSpy::signal() const
{
    return d->signalSignature;
}

const QList<QList<QVariant>> &KUVSignalSpy::GetData() const
{
    return d->recordedEmissions;
}

qsizetype KUVSignalSpy::count() const
{
    return d->size();
}

QList<QList<QVariant>> KUVSignalSpy::snapshot() const
{
    return d->copy();
}

void KUVSignalSpy::clear()
{
    const std::scoped_lock lock(d->engine.lock());
    d->cleared += d->recordedEmissions.size();
    d->recordedEmissions.clear();
    d->emissionTimes.clear();
}

bool KUVSignalSpy::entryAt(qsizetype entry, const char *caller, QList<QVariant> &values) const
{
    qsizetype size = 0;
    {
        const std::scoped_lock lock(d->engine.lock());
        size = d->recordedEmissions.size();
        // Shared, which is safe: nothing ever changes a recorded entry.
        if (entry >= 0 && entry < size) {
            values = d->recordedEmissions.at(entry);
            return true;
        }
    }
    warnNoEntry(spyOwner.prefix, "spy", caller, entry, size);
    return false;
}

void KUVSignalSpy::lockRecord() const
{
    d->engine.lock().lock();
}

void KUVSignalSpy::unlockRecord() const
{
    d->engine.lock().unlock();
}

bool KUVSignalSpy::readValue(const QList<QVariant> &values, qsizetype entry, int argument,
                             QMetaType type, const char *caller, QVariant &value)
{
    return KUVUtBaseTests::Detail::readArgument(spyOwner.prefix, values, entry, argument, type,
                                                caller, value);
}

QVariant KUVSignalSpy::argumentAs(const QList<QList<QVariant>> &record, qsizetype entry,
                                  int argument, QMetaType type, const char *caller)
{
    if (entry < 0 || entry >= record.size()) {
        warnNoEntry(spyOwner.prefix, "spy", caller, entry, record.size());
        return QVariant();
    }
    QVariant value;
    if (!readValue(record.at(entry), entry, argument, type, caller, value))
        return QVariant();
    return type == QMetaType::fromType<QVariant>() ? QVariant::fromValue(value) : value;
}

bool KUVSignalSpy::acceptsParameters(const char *caller, const QMetaType *types, int count) const
{
    const QByteArray mismatch = KUVUtBaseTests::Detail::predicateMismatch(
        d->argumentTypes, isValid() ? d->signalSignature : QByteArray("a spy that is not attached"),
        types, count);
    if (!mismatch.isEmpty())
        WaitEngine::refuse(spyOwner, caller, mismatch);
    return mismatch.isEmpty();
}

QString KUVSignalSpy::listing(qsizetype first, qsizetype count) const
{
    qsizetype listed = 0;
    const QList<QList<QVariant>> shown = d->excerpt(first, count, listed);
    QString text;
    QDebug debug(&text);
    debug.nospace();
    KUVUtBaseTests::Detail::writeEntries(debug, shown, listed, first);
    return text;
}

QDebug KUVSignalSpy::describe(QDebug debug) const
{
    qsizetype first = 0;
    qsizetype listed = 0;
    const QList<QList<QVariant>> shown = d->excerpt(first, -1, listed);
    const QDebugStateSaver saver(debug);
    debug.nospace().noquote() << "KUVSignalSpy(";
    if (isValid())
        debug << d->signalSignature;
    else
        debug << "not attached";
    debug << ", " << listed << (listed == 1 ? " emission" : " emissions");
    debug.quote(); // strings among the values keep their quotes
    if (listed > 0) {
        debug << ": ";
        KUVUtBaseTests::Detail::writeEntries(debug, shown, listed, 0);
    }
    debug << ')';
    return debug;
}

bool KUVSignalSpyPrivate::connectToSignal(const QObject *sender, int signalIndex)
{
    return KUVUtBaseTests::Detail::connectToRecorder(spyOwner.prefix, sender, signalIndex, q,
                                                     memberOffset);
}

void KUVSignalSpyPrivate::initArgs(const QMetaMethod &method, const QObject *sender)
{
    argumentTypes.resolve(spyOwner.prefix, method, sender);
    recording.store(argumentTypes.metaTypes.isEmpty() ? WithoutParameters : WithParameters,
                    std::memory_order_release);
}

Q_NEVER_INLINE int KUVSignalSpyPrivate::recordEmpty()
{
    engine.produce([this] { recordedEmissions.emplaceBack(); });
    return -1;
}

int KUVSignalSpyPrivate::record(void **args)
{
    QList<QVariant> emission = KUVUtBaseTests::Detail::recordedArguments(argumentTypes, args);
    engine.produce([this, &emission] { recordedEmissions.append(std::move(emission)); });
    return -1;
}

int KUVSignalSpyPrivate::recordTimed(void **args)
{
    QList<QVariant> emission = KUVUtBaseTests::Detail::recordedArguments(argumentTypes, args);
    // Read in the emitting thread: the clocks may be read from any.
    const qint64 now
        = timesClock ? timesClock->nowNs() - timesStartedNs : timesStarted.nsecsElapsed();
    engine.produce([&] {
        recordedEmissions.append(std::move(emission));
        emissionTimes.append(now);
    });
    return -1;
}

void KUVSignalSpy::recordTimes()
{
    if (!isValid())
        return;
    {
        const std::scoped_lock lock(d->engine.lock());
        d->timesClock = KUVUtBaseTests::Detail::currentThreadClock();
        if (d->timesClock)
            d->timesStartedNs = d->timesClock->nowNs();
        d->timesStarted.start();
        d->emissionTimes.resize(d->recordedEmissions.size(), -1);
    }
    // Pairs with the load in qt_metacall(): the clock is set before the first timed entry.
    d->recording.store(KUVSignalSpyPrivate::Timed, std::memory_order_release);
}

QList<std::chrono::nanoseconds> KUVSignalSpy::times() const
{
    const std::scoped_lock lock(d->engine.lock());
    QList<std::chrono::nanoseconds> times;
    times.reserve(d->recordedEmissions.size());
    for (qsizetype i = 0; i < d->recordedEmissions.size(); ++i)
        times.append(std::chrono::nanoseconds(d->emissionTimes.value(i, -1)));
    return times;
}

int KUVSignalSpy::qt_metacall(QMetaObject::Call call, int id, void **args)
{
    // Emissions come first: for the spy's own index QObject's qt_metacall() would only take its
    // method count off, so it is skipped on the recording path and the result is the same.
    if (call == QMetaObject::InvokeMetaMethod && id == memberOffset) {
        takeOverFromQt(this);
        KUVSignalSpyPrivate *const data = d.get();
        // Pairs with the store at the end of initArgs(): the parameter types are complete.
        const auto recording = data->recording.load(std::memory_order_acquire);
        // A signal without parameters has a function of its own, and both are tail calls
        // returning -1 (handled): within the stack frame that building variants needs, recording
        // such a signal would cost several per cent more than a hand-written recorder.
        if (recording == KUVSignalSpyPrivate::WithoutParameters)
            return data->recordEmpty();
        if (recording == KUVSignalSpyPrivate::WithParameters)
            return data->record(args);
        if (recording == KUVSignalSpyPrivate::Timed)
            return data->recordTimed(args);
        return -1;
    }
    id = QObject::qt_metacall(call, id, args);
    if (id >= 0 && call == QMetaObject::InvokeMetaMethod)
        --id; // the spy's index, as seen past QObject's methods
    return id;
}

bool KUVSignalSpyPrivate::wait(qint64 ms)
{
    if (refuses("wait()", ms))
        return false;
    // Counted over all emissions, so that a clear() meanwhile does not hide the next one.
    const qsizetype wanted = total() + 1;
    return engine.wait("wait()", clampedMSecs(ms), [this, wanted] { return total() >= wanted; })
        == WaitEnd::Reached;
}

bool KUVSignalSpyPrivate::waitForCount(int n, qint64 ms)
{
    if (refuses("waitForCount()", ms))
        return false;
    if (n < 0) {
        WaitEngine::refuseNegative(spyOwner, "waitForCount()", "count", n);
        return false;
    }
    return waitForSize("waitForCount()", ms, n);
}

bool KUVSignalSpyPrivate::waitForMatch(const std::function<bool(const QList<QVariant> &)> &matches,
                                       qint64 ms)
{
    if (refuses("waitForMatch()", ms))
        return false;
    // The predicate may destroy the spy, and this with it: then the wait ends without reading
    // either again.
    const QPointer<KUVSignalSpy> alive(q);
    KUVSignalSpyPrivate *const data = this;
    qsizetype checked = 0; // of all emissions, those that clear() dropped included
    const auto matchArrived = [&] {
        // Copied out, so that the predicate runs without the lock.
        for (const QList<QVariant> &entry : data->entriesSince(checked)) {
            if (matches(entry))
                return true;
            if (alive.isNull())
                return false;
        }
        return false;
    };
    return engine.wait("waitForMatch()", clampedMSecs(ms), matchArrived) == WaitEnd::Reached;
}

bool KUVSignalSpyPrivate::noEmissionWithin(qint64 ms)
{
    if (refuses("noEmissionWithin()", ms))
        return false;
    if (signalSignature.isEmpty()) {
        WaitEngine::refuse(spyOwner, "noEmissionWithin()",
                           "on a spy that is not attached to any signal, since it could only "
                           "pass by accident");
        return false;
    }
    // Counted over all emissions, so that a clear() meanwhile does not hide one.
    const qsizetype before = total();
    return engine.wait("noEmissionWithin()", clampedMSecs(ms), [this, before] {
        return total() > before;
    }) == WaitEnd::TimedOut;
}

bool KUVSignalSpy::wait(int ms)
{
    return d->wait(ms);
}

bool KUVSignalSpy::wait(std::chrono::milliseconds limit)
{
    return d->wait(limit.count());
}

bool KUVSignalSpy::waitForCount(int n, int ms)
{
    return d->waitForCount(n, ms);
}

bool KUVSignalSpy::waitForCount(int n, std::chrono::milliseconds limit)
{
    return d->waitForCount(n, limit.count());
}

bool KUVSignalSpy::waitForMatch(const std::function<bool(const QList<QVariant> &)> &matches, int ms)
{
    return d->waitForMatch(matches, ms);
}

bool KUVSignalSpy::waitForMatch(const std::function<bool(const QList<QVariant> &)> &matches,
                                std::chrono::milliseconds limit)
{
    return d->waitForMatch(matches, limit.count());
}

bool KUVSignalSpy::noEmissionWithin(int ms)
{
    return d->noEmissionWithin(ms);
}

bool KUVSignalSpy::noEmissionWithin(std::chrono::milliseconds limit)
{
    return d->noEmissionWithin(limit.count());
}

namespace {

// The spies of a group and their private data, in the same order.
bool waitForSpies(const char *caller, const QList<KUVSignalSpy *> &spies,
                  const QList<KUVSignalSpyPrivate *> &privates, qint64 ms, bool all)
{
    const char *problem = nullptr;
    if (spies.isEmpty())
        problem = "with no spies";
    else if (spies.contains(nullptr))
        problem = "with a null spy";
    if (problem) {
        WaitEngine::refuse(spyOwner, caller, problem);
        return false;
    }
    QList<WaitEngine *> engines;
    for (qsizetype i = 0; i < spies.size(); ++i) {
        if (privates.at(i)->refuses(caller, ms))
            return false;
        if (!spies.at(i)->isValid()) {
            WaitEngine::refuse(spyOwner, caller,
                               "with a spy that is not attached to any signal, which can never "
                               "be satisfied");
            return false;
        }
        engines.append(&privates.at(i)->engine);
    }
    // A group's engine of its own runs the loop; each spy's emissions wake it, and a spy
    // destroyed from a slot during the wait ends it, before the check could reach the spy.
    WaitEngine group(spyOwner);
    bool satisfied = false;
    // For waitForAll(): the spies before it have recorded, so that a round looks only at those
    // not yet seen recording, and the whole wait is linear in the number of spies.
    qsizetype firstUnmet = 0;
    const qsizetype size = spies.size();
    const auto hasRecorded = [&](qsizetype i) { return spies.at(i)->count() > 0; };
    const auto roundEnded = [&] {
        if (group.lostMember())
            return true;
        if (!all) {
            for (qsizetype i = 0; i < size && !satisfied; ++i)
                satisfied = hasRecorded(i);
            return satisfied;
        }
        while (firstUnmet < size && hasRecorded(firstUnmet))
            ++firstUnmet;
        // A slot may have cleared a spy seen recording before: look at each once more.
        if (firstUnmet == size) {
            firstUnmet = 0;
            while (firstUnmet < size && hasRecorded(firstUnmet))
                ++firstUnmet;
        }
        satisfied = firstUnmet == size;
        return satisfied;
    };
    const WaitEnd end = group.wait(caller, clampedMSecs(ms), roundEnded, engines);
    if (end == WaitEnd::Reached && !satisfied)
        KUVUtBaseTests::Detail::restateWait(WaitEnd::ObjectDestroyed); // a member has gone
    return end == WaitEnd::Reached && satisfied;
}

} // namespace

bool KUVSignalSpy::waitForAll(const QList<KUVSignalSpy *> &spies, int ms)
{
    return waitForAll(spies, std::chrono::milliseconds(ms));
}

bool KUVSignalSpy::waitForAll(const QList<KUVSignalSpy *> &spies, std::chrono::milliseconds limit)
{
    QList<KUVSignalSpyPrivate *> privates;
    for (KUVSignalSpy *spy : spies)
        privates.append(spy ? spy->d.get() : nullptr);
    return waitForSpies("waitForAll()", spies, privates, limit.count(), true);
}

bool KUVSignalSpy::waitForAny(const QList<KUVSignalSpy *> &spies, int ms)
{
    return waitForAny(spies, std::chrono::milliseconds(ms));
}

bool KUVSignalSpy::waitForAny(const QList<KUVSignalSpy *> &spies, std::chrono::milliseconds limit)
{
    QList<KUVSignalSpyPrivate *> privates;
    for (KUVSignalSpy *spy : spies)
        privates.append(spy ? spy->d.get() : nullptr);
    return waitForSpies("waitForAny()", spies, privates, limit.count(), false);
}

bool KUVSignalSpy::waitForAny(const QList<KUVSignalSpy *> &spies, int ms,
                              QList<KUVSignalSpy *> *recorded)
{
    const QList<QPointer<KUVSignalSpy>> guarded(spies.cbegin(), spies.cend());
    const bool any = waitForAny(spies, ms);
    if (recorded) {
        recorded->clear();
        for (const QPointer<KUVSignalSpy> &spy : guarded) {
            if (any && !spy.isNull() && spy->count() > 0)
                recorded->append(spy.data());
        }
    }
    return any;
}
