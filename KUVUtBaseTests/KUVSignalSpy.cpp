// SPDX-License-Identifier: MIT
#include "KUVSignalSpy.h"

#include "WaitEngine_p.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QCoreApplication>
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
    const bool oneALine = listed > 3;
    // Of a listing's tail, shown holds only what is shown.
    const qsizetype tailOffset = listed - shown.size();
    const QDebugStateSaver saver(debug);
    debug.nospace();
    forEachListed(
        listed,
        [&](qsizetype i) {
            debug << (oneALine ? "\n  " : i == 0 ? "" : "; ") << '#' << firstNumber + i << " (";
            const QList<QVariant> &entry = shown.at(i < listedHead ? i : i - tailOffset);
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
using KUVUtBaseTests::Detail::handOverThroughQt;
using KUVUtBaseTests::Detail::SpinLock;
using KUVUtBaseTests::Detail::takeOverFromQt;
using KUVUtBaseTests::Detail::WaitEnd;
using KUVUtBaseTests::Detail::WaitEngine;

const KUVUtBaseTests::Detail::WaitOwner spyOwner {"KUVSignalSpy: ", "spy",
                                                  "spy is already waiting"};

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
// nothing, so its storage may be reused without destroying it. Should building throw, the slot
// gets a default variant back, so that the list around it can still be destroyed.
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

bool isObjectValid(const QObject *object)
{
    if (!object)
        spyLog().warning("KUVSignalSpy: Cannot spy on a null object");
    return object != nullptr;
}

bool isSignalMetaMethodValid(const QMetaMethod &method)
{
    const bool valid = method.isValid() && method.methodType() == QMetaMethod::Signal;
    if (!valid)
        spyLog().warning("KUVSignalSpy: Not a valid signal: '%s'",
                         method.methodSignature().constData());
    return valid;
}

bool belongsToSender(const QObject *sender, const QMetaMethod &method)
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
    // What a listing shows of the entries from @p first on, at most @p count of them (to the end
    // when negative), in one go under the lock: all of them, or of more than a listing shows,
    // its head and its tail; @p listed becomes how many there are in all, @p first is clamped.
    QList<QList<QVariant>> excerpt(qsizetype &first, qsizetype count, qsizetype &listed) const
    {
        using namespace KUVUtBaseTests::Detail;
        const std::scoped_lock lock(engine.lock());
        const qsizetype size = recordedEmissions.size();
        first = std::clamp<qsizetype>(first, 0, size);
        const qsizetype end = count < 0 ? size : first + std::min(count, size - first);
        listed = end - first;
        const auto from = recordedEmissions.cbegin();
        if (listed <= listedHead + listedTail)
            return QList<QList<QVariant>>(from + first, from + end);
        QList<QList<QVariant>> shown(from + first, from + first + listedHead);
        shown.append(QList<QList<QVariant>>(from + end - listedTail, from + end));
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
            KUVUtBaseTests::Detail::finishWait(WaitEnd::Reached);
            return true;
        }
        return engine.wait(caller, clampedMSecs(ms), [this, wanted] { return size() >= wanted; })
            == WaitEnd::Reached;
    }

    KUVSignalSpy *const q;
    QByteArray signalSignature;
    QList<int> argumentTypeIds;
    // argumentTypeIds as QMetaTypes, for the recording path; invalid for a parameter that is
    // recorded as an invalid QVariant.
    QList<QMetaType> argumentMetaTypes;
    // Set once the spy is completely set up: an emission from another thread may arrive as soon
    // as the connection exists, before the parameter types are known. One load tells both
    // whether to record and how.
    enum Recording : unsigned char { NotYet, WithoutParameters, WithParameters };
    std::atomic<Recording> recording {NotYet};
    // Guarded by the engine's lock, as is the engine's wake-up state.
    QList<QList<QVariant>> recordedEmissions;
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
    if (!d->connectToSignal(sender, index))
        return;
    d->signalSignature = signature;
    d->initArgs(method, sender);
}

KUVSignalSpy::KUVSignalSpy(const QObject *sender, const QMetaMethod &signalMethod)
    : QObject(nullptr)
    , d(std::make_unique<KUVSignalSpyPrivate>(this))
{
    if (!isObjectValid(sender) || !isSignalMetaMethodValid(signalMethod))
        return;
    d->attach(sender, signalMethod);
}

KUVSignalSpy::KUVSignalSpy(const QObject *sender, const QMetaMethod &signalMethod,
                           FromMemberPointer)
    : QObject(nullptr)
    , d(std::make_unique<KUVSignalSpyPrivate>(this))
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
    d->attach(sender, signalMethod);
}

bool KUVSignalSpyPrivate::attach(const QObject *sender, const QMetaMethod &signalMethod)
{
    // The method index is connected on the sender: an index of another class would stand for
    // some other method of the sender's.
    if (!belongsToSender(sender, signalMethod)
        || !connectToSignal(sender, signalMethod.methodIndex()))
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
}

namespace {

enum class Integer { None, Signed, Unsigned };

// An enum is an integer of its size, signed or not as its underlying type is.
Integer integerKind(QMetaType type)
{
    if (type.flags().testFlag(QMetaType::IsEnumeration))
        return type.flags().testFlag(QMetaType::IsUnsignedEnumeration) ? Integer::Unsigned
                                                                       : Integer::Signed;
    switch (type.id()) {
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return Integer::Signed;
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return Integer::Unsigned;
    default:
        return Integer::None;
    }
}

bool isEnumeration(QMetaType type)
{
    return type.flags().testFlag(QMetaType::IsEnumeration);
}

// Whether a value recorded as @p from converts to @p to without loss: the same type, QVariant,
// an integer (an enum counts as one of its size and signedness, but not one enum as another)
// to one of the same signedness and at least its size, or to a wider one of the other, an
// integer of up to 32 bits or a float to double.
bool convertsWithoutLoss(QMetaType from, QMetaType to)
{
    if (from == to || to == QMetaType::fromType<QVariant>())
        return true;
    if (!from.isValid() || !to.isValid())
        return false;
    const Integer fromKind = integerKind(from);
    const Integer toKind = integerKind(to);
    const bool fromInteger = fromKind != Integer::None;
    const bool toInteger = toKind != Integer::None;
    if (fromInteger && toInteger) {
        if (isEnumeration(from) && isEnumeration(to))
            return false; // two enums: their values mean different things
        if (fromKind == toKind)
            return to.sizeOf() >= from.sizeOf();
        return fromKind == Integer::Unsigned && to.sizeOf() > from.sizeOf();
    }
    if (to.id() == QMetaType::Double)
        return (fromInteger && from.sizeOf() <= 4) || from.id() == QMetaType::Float;
    return false;
}

} // namespace

namespace {

void warnNoEntry(const char *caller, qsizetype entry, qsizetype size)
{
    QMessageLogger(nullptr, 0, nullptr)
        .warning("KUVSignalSpy: %s has no entry %lld: the spy holds %lld; a value-initialized "
                 "result is given instead",
                 caller, static_cast<long long>(entry), static_cast<long long>(size));
}

} // namespace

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
    warnNoEntry(caller, entry, size);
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
    QMessageLogger log(nullptr, 0, nullptr);
    if (argument < 0 || argument >= values.size()) {
        log.warning("KUVSignalSpy: %s has no argument %d in entry %lld, which holds %lld; a "
                    "value-initialized result is given instead",
                    caller, argument, static_cast<long long>(entry),
                    static_cast<long long>(values.size()));
        return false;
    }
    value = values.at(argument);
    if (type == QMetaType::fromType<QVariant>() || value.metaType() == type)
        return true;
    if (!convertsWithoutLoss(value.metaType(), type) || !value.convert(type)) {
        log.warning("KUVSignalSpy: %s cannot give argument %d of entry %lld as '%s': it was "
                    "recorded as '%s'; a value-initialized result is given instead",
                    caller, argument, static_cast<long long>(entry), type.name(),
                    values.at(argument).metaType().isValid() ? values.at(argument).metaType().name()
                                                             : "an invalid QVariant");
        value = QVariant();
        return false;
    }
    return true;
}

QVariant KUVSignalSpy::argumentAs(const QList<QList<QVariant>> &record, qsizetype entry,
                                  int argument, QMetaType type, const char *caller)
{
    if (entry < 0 || entry >= record.size()) {
        warnNoEntry(caller, entry, record.size());
        return QVariant();
    }
    QVariant value;
    if (!readValue(record.at(entry), entry, argument, type, caller, value))
        return QVariant();
    return type == QMetaType::fromType<QVariant>() ? QVariant::fromValue(value) : value;
}

bool KUVSignalSpy::acceptsParameters(const char *caller, const QMetaType *types, int count) const
{
    bool accepted = count <= d->argumentMetaTypes.size();
    for (int i = 0; accepted && i < count; ++i)
        accepted = convertsWithoutLoss(QMetaType(d->argumentTypeIds.at(i)), types[i]);
    if (!accepted) {
        QByteArray parameters;
        for (int i = 0; i < count; ++i)
            parameters += (i == 0 ? "" : ", ") + QByteArray(types[i].name());
        const QByteArray reason = "with a predicate whose parameters (" + parameters
            + ") cannot take the arguments of "
            + (isValid() ? d->signalSignature : QByteArray("a spy that is not attached"));
        WaitEngine::refuse(spyOwner, caller, reason);
    }
    return accepted;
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
    // QMetaObject::connect() publishes the spy to the emitting threads.
    handOverThroughQt(q);
    const bool connected
        = QMetaObject::connect(sender, signalIndex, q, memberOffset, Qt::DirectConnection, nullptr);
    if (!connected)
        spyLog().warning("KUVSignalSpy: QMetaObject::connect returned false. Unable to connect.");
    return connected;
}

void KUVSignalSpyPrivate::initArgs(const QMetaMethod &method, const QObject *sender)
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
    recording.store(argumentMetaTypes.isEmpty() ? WithoutParameters : WithParameters,
                    std::memory_order_release);
}

Q_NEVER_INLINE int KUVSignalSpyPrivate::recordEmpty()
{
    engine.produce([this] { recordedEmissions.emplaceBack(); });
    return -1;
}

int KUVSignalSpyPrivate::record(void **args)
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
    engine.produce([this, &emission] { recordedEmissions.append(std::move(emission)); });
    return -1;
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
        KUVUtBaseTests::Detail::finishWait(WaitEnd::ObjectDestroyed); // a member has gone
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
