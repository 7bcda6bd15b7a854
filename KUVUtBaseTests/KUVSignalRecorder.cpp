// SPDX-License-Identifier: MIT
#include "KUVSignalRecorder.h"

#include "SignalRecording_p.h"
#include "WaitEngine_p.h"

#include <QtCore/QMetaProperty>
#include <QtCore/QPointer>
#include <QtCore/QThread>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {

using KUVUtBaseTests::Detail::clampedMSecs;
using KUVUtBaseTests::Detail::takeOverFromQt;
using KUVUtBaseTests::Detail::WaitEnd;
using KUVUtBaseTests::Detail::WaitEngine;

const KUVUtBaseTests::Detail::WaitOwner recorderOwner {"KUVSignalRecorder: ", "recorder",
                                                       "recorder is already waiting"};
const char *const prefix = recorderOwner.prefix;

// As for the spy: the recorder has no meta-object of its own, so the method indexes from
// QObject's method count on are free. The recorder connects its k-th signal to index
// memberOffset + k, and Qt delivers each emission through the virtual qt_metacall(), where the
// index tells the recorder which signal it is.
const int memberOffset = QObject::staticMetaObject.methodCount();

// "progress(int) of Job", or "progress(int) of Job \"download\"" for a sender with a name.
QByteArray signalLabel(const QObject *sender, const QMetaMethod &signal)
{
    if (!sender)
        return "a signal of a null object";
    QByteArray label
        = signal.isValid() ? signal.methodSignature() : QByteArray("an invalid signal");
    label += QByteArray(" of ") + sender->metaObject()->className();
    if (const QString name = sender->objectName(); !name.isEmpty())
        label += " \"" + name.toUtf8() + '"';
    return label;
}

// A signal the recorder records. Set up completely before its connection exists, and left
// unchanged after, but for `gone`.
struct Watched
{
    const QObject *sender;
    QMetaMethod signal;
    QByteArray label;
    KUVUtBaseTests::Detail::ArgumentTypes types;
    bool gone = false; // under the lock: the sender has been destroyed
};

struct Recorded
{
    int watched; // its index among the recorder's signals
    QList<QVariant> arguments;
};

} // namespace

struct KUVSignalRecorder::Step::Data : QSharedData
{
    Data(const QObject *sender, const QMetaMethod &signal,
         std::function<bool(const QList<QVariant> &)> matches, Kind kind, QString description)
        : sender(sender)
        , signal(signal)
        , matches(std::move(matches))
        , kind(kind)
        , description(std::move(description))
    { }

    const QObject *sender;
    QMetaMethod signal;
    std::function<bool(const QList<QVariant> &)> matches;
    Kind kind;
    QString description;
};

KUVSignalRecorder::Step::Step(const QObject *sender, const QMetaMethod &signalMethod,
                              const std::function<bool(const QList<QVariant> &)> &matches)
    : Step(sender, signalMethod, matches, matches ? Kind::Matching : Kind::Any)
{ }

KUVSignalRecorder::Step::Step(const QObject *sender, const QMetaMethod &signalMethod,
                              std::function<bool(const QList<QVariant> &)> matches, Kind kind)
{
    // Worded now: by the time a failure message names the step, its sender may be gone.
    QString description = QString::fromUtf8(signalLabel(sender, signalMethod));
    if (kind == Kind::Matching)
        description += QLatin1String(", matching a predicate");
    else if (kind == Kind::Never)
        description.prepend(QLatin1String("no "));
    d = new Data(sender, signalMethod, std::move(matches), kind, std::move(description));
}

// Out of line, where the shared data is complete.
KUVSignalRecorder::Step::Step(const Step &other) = default;
KUVSignalRecorder::Step::Step(Step &&other) noexcept = default;
KUVSignalRecorder::Step &KUVSignalRecorder::Step::operator=(const Step &other) = default;
KUVSignalRecorder::Step &KUVSignalRecorder::Step::operator=(Step &&other) noexcept = default;
KUVSignalRecorder::Step::~Step() = default;

const QObject *KUVSignalRecorder::Step::sender() const
{
    return d->sender;
}

QMetaMethod KUVSignalRecorder::Step::signal() const
{
    return d->signal;
}

bool KUVSignalRecorder::Step::isNever() const
{
    return d->kind == Kind::Never;
}

bool KUVSignalRecorder::Step::matches(const QList<QVariant> &arguments) const
{
    return !d->matches || d->matches(arguments);
}

QString KUVSignalRecorder::Step::description() const
{
    return d->description;
}

namespace {

// Which steps of a sequence the entries meet, fed one entry at a time: each predicate is called
// at most once for each entry, and the cost of an entry does not depend on those before it.
class SequenceMatch
{
public:
    // @p watchedOf gives, for each step, the index of its signal among the recorder's.
    SequenceMatch(const QList<KUVSignalRecorder::Step> &steps, const QList<int> &watchedOf,
                  KUVSignalRecorder::Order order)
        : steps(steps)
        , watchedOf(watchedOf)
        , order(order)
        , holder(steps.size(), -1)
    {
        progress.matched.fill(-1, steps.size());
        for (qsizetype i = 0; i < steps.size(); ++i)
            (steps.at(i).isNever() ? nevers : wanted).append(i);
    }

    bool decided() const { return complete() || progress.broken >= 0 || progress.senderGone >= 0; }
    bool complete() const { return met == wanted.size(); }

    // Entry @p index, of the recorder's signal @p watched.
    void feed(qsizetype index, int watched, const QList<QVariant> &arguments)
    {
        if (decided())
            return;
        const auto meets = [&](qsizetype step) {
            return watchedOf.at(step) == watched && steps.at(step).matches(arguments);
        };
        for (const qsizetype never : std::as_const(nevers)) {
            if (meets(never)) {
                progress.matched[never] = index;
                progress.broken = index;
                return;
            }
        }
        if (order == KUVSignalRecorder::AnyOrder)
            return feedAnyOrder(index, meets);
        const qsizetype next = wanted.at(met);
        if (meets(next)) {
            progress.matched[next] = index;
            ++met;
        } else if (order == KUVSignalRecorder::Exactly) {
            progress.broken = index;
        }
    }

    // After the entries recorded so far have been fed: whether a step no entry met has lost its
    // sender (@p gone(watched) tells), so that the sequence can no longer complete.
    template <typename Gone> void checkSenders(Gone &&gone)
    {
        for (const qsizetype step : std::as_const(wanted)) {
            if (progress.senderGone < 0 && progress.matched.at(step) < 0
                && gone(watchedOf.at(step)))
                progress.senderGone = step;
        }
    }

    KUVSignalRecorder::Progress progress;

private:
    // Any order: each step met by an entry of its own, as many as can be (a bipartite matching,
    // grown by one augmenting path for each entry). An entry that cannot be placed when it
    // arrives can never be, later entries notwithstanding, so it is not kept.
    struct Slot
    {
        qsizetype index;
        QList<qsizetype> candidates; // the steps it meets
    };

    template <typename Meets> void feedAnyOrder(qsizetype index, Meets &&meets)
    {
        Slot slot {index, {}};
        for (const qsizetype step : std::as_const(wanted)) {
            if (meets(step))
                slot.candidates.append(step);
        }
        if (slot.candidates.isEmpty())
            return;
        slots.append(std::move(slot));
        QList<bool> visited(steps.size(), false);
        if (!place(slots.size() - 1, visited)) {
            slots.removeLast();
            return;
        }
        ++met;
        for (const qsizetype step : std::as_const(wanted))
            progress.matched[step] = holder.at(step) < 0 ? -1 : slots.at(holder.at(step)).index;
    }

    bool place(qsizetype slot, QList<bool> &visited)
    {
        for (const qsizetype step : std::as_const(slots.at(slot).candidates)) {
            if (visited.at(step))
                continue;
            visited[step] = true;
            if (holder.at(step) < 0 || place(holder.at(step), visited)) {
                holder[step] = slot;
                return true;
            }
        }
        return false;
    }

    const QList<KUVSignalRecorder::Step> &steps;
    const QList<int> &watchedOf;
    const KUVSignalRecorder::Order order;
    QList<qsizetype> wanted; // the steps to meet, in order
    QList<qsizetype> nevers;
    qsizetype met = 0;
    QList<Slot> slots;
    QList<qsizetype> holder; // for each step, the slot that meets it
};

} // namespace

class KUVSignalRecorderPrivate
{
public:
    explicit KUVSignalRecorderPrivate(KUVSignalRecorder *q)
        : q(q)
    { }

    bool add(const QObject *sender, const QMetaMethod &signal);
    int record(int watched, void **args);
    void senderDestroyed(int watched)
    {
        engine.produce([&] { watchedSignals.at(std::size_t(watched))->gone = true; });
    }

    bool refuses(const char *caller, qint64 ms) const
    {
        return engine.refuses({caller, q->thread(), ms}) != WaitEngine::Refusal::None;
    }
    // The recorder's signal of each step in @p watchedOf, or false after one refusal for a step
    // whose signal it does not record, or for a list without a step to meet.
    bool resolve(const char *caller, const QList<KUVSignalRecorder::Step> &steps,
                 QList<int> &watchedOf) const;
    // Feeds the entries recorded from @p next (counted over all, those that clear() dropped
    // included) on, copied out so that predicates run without the lock; @p next moves past
    // them. Returns false when a predicate destroyed the recorder, and this with it.
    template <typename Feed> bool feedSince(qsizetype &next, Feed &&feed, QList<bool> *gone)
    {
        QList<Recorded> arrived;
        qsizetype first = 0;
        {
            const std::scoped_lock lock(engine.lock());
            first = std::max(next, cleared);
            // A first entry that counts may lie beyond those recorded yet.
            if (const qsizetype start = first - cleared; start < recorded.size()) {
                arrived = QList<Recorded>(recorded.cbegin() + start, recorded.cend());
                next = cleared + recorded.size();
            }
            if (gone) {
                gone->resize(qsizetype(watchedSignals.size()));
                for (std::size_t i = 0; i < watchedSignals.size(); ++i)
                    (*gone)[qsizetype(i)] = watchedSignals[i]->gone;
            }
        }
        const QPointer<KUVSignalRecorder> alive(q);
        for (qsizetype i = 0; i < arrived.size(); ++i) {
            feed(first + i, arrived.at(i));
            if (alive.isNull())
                return false;
        }
        return true;
    }
    qsizetype total() const
    {
        const std::scoped_lock lock(engine.lock());
        return cleared + recorded.size();
    }

    KUVSignalRecorder *const q;
    // Under the engine's lock: the recorder's signals (each at a fixed address, read by the
    // emitting threads), the record, and how many entries clear() has dropped.
    std::vector<std::unique_ptr<Watched>> watchedSignals;
    QList<Recorded> recorded;
    qsizetype cleared = 0;
    // Declared last, so destroyed first: it waits for an emission still handing over its
    // wake-up, and ends a wait that runs.
    WaitEngine engine {recorderOwner};
};

bool KUVSignalRecorderPrivate::add(const QObject *sender, const QMetaMethod &signal)
{
    {
        const std::scoped_lock lock(engine.lock());
        for (const auto &watched : std::as_const(watchedSignals)) {
            if (watched->sender == sender && watched->signal == signal && !watched->gone)
                return true; // recorded once, not twice
        }
    }
    auto watched
        = std::make_unique<Watched>(Watched {sender, signal, signalLabel(sender, signal), {}});
    watched->types.resolve(prefix, signal, sender);
    int index = 0;
    {
        // Published before its connection exists, so that the first emission finds it.
        const std::scoped_lock lock(engine.lock());
        index = int(watchedSignals.size());
        watchedSignals.push_back(std::move(watched));
    }
    if (!KUVUtBaseTests::Detail::connectToRecorder(prefix, sender, signal.methodIndex(), q,
                                                   memberOffset + index))
        return false;
    QObject::connect(
        sender, &QObject::destroyed, q, [this, index] { senderDestroyed(index); },
        Qt::DirectConnection);
    return true;
}

int KUVSignalRecorderPrivate::record(int watched, void **args)
{
    const Watched *signal = nullptr;
    {
        const std::scoped_lock lock(engine.lock());
        signal = watchedSignals[std::size_t(watched)].get();
    }
    QList<QVariant> arguments = KUVUtBaseTests::Detail::recordedArguments(signal->types, args);
    engine.produce([&] { recorded.append(Recorded {watched, std::move(arguments)}); });
    return -1;
}

bool KUVSignalRecorderPrivate::resolve(const char *caller,
                                       const QList<KUVSignalRecorder::Step> &steps,
                                       QList<int> &watchedOf) const
{
    bool anyWanted = false;
    watchedOf.clear();
    for (const KUVSignalRecorder::Step &step : steps) {
        int found = -1;
        {
            const std::scoped_lock lock(engine.lock());
            for (std::size_t i = 0; i < watchedSignals.size() && found < 0; ++i) {
                const Watched &watched = *watchedSignals[i];
                if (watched.sender == step.sender() && watched.signal == step.signal()
                    && !watched.gone)
                    found = int(i);
            }
        }
        if (found < 0) {
            WaitEngine::refuse(recorderOwner, caller,
                               "with a step for a signal the recorder does not record ("
                                   + step.description().toUtf8() + ')');
            return false;
        }
        anyWanted = anyWanted || !step.isNever();
        watchedOf.append(found);
    }
    if (!anyWanted) {
        WaitEngine::refuse(recorderOwner, caller, "with no step to wait for");
        return false;
    }
    return true;
}

KUVSignalRecorder::KUVSignalRecorder()
    : QObject(nullptr)
    , d(std::make_unique<KUVSignalRecorderPrivate>(this))
{ }

// Out of line, so that the private class is complete where the record is released.
KUVSignalRecorder::~KUVSignalRecorder() = default;

bool KUVSignalRecorder::add(const QObject *sender, const char *signalText)
{
    if (!KUVUtBaseTests::Detail::isObjectValid(prefix, sender))
        return false;
    const QMetaMethod signal = KUVUtBaseTests::Detail::signalOfText(prefix, sender, signalText);
    return signal.isValid() && d->add(sender, signal);
}

bool KUVSignalRecorder::add(const QObject *sender, const QMetaMethod &signalMethod)
{
    return KUVUtBaseTests::Detail::isObjectValid(prefix, sender)
        && KUVUtBaseTests::Detail::isSignalOfSender(prefix, sender, signalMethod)
        && d->add(sender, signalMethod);
}

bool KUVSignalRecorder::addMemberSignal(const QObject *sender, const QMetaMethod &signalMethod)
{
    return KUVUtBaseTests::Detail::isObjectValid(prefix, sender)
        && KUVUtBaseTests::Detail::isMemberSignalOfSender(prefix, sender, signalMethod)
        && d->add(sender, signalMethod);
}

qsizetype KUVSignalRecorder::count() const
{
    const std::scoped_lock lock(d->engine.lock());
    return d->recorded.size();
}

QList<KUVSignalRecorder::Entry> KUVSignalRecorder::entries() const
{
    const std::scoped_lock lock(d->engine.lock());
    QList<Entry> copy;
    copy.reserve(d->recorded.size());
    for (const Recorded &entry : std::as_const(d->recorded)) {
        const Watched &watched = *d->watchedSignals[std::size_t(entry.watched)];
        copy.append(Entry {watched.sender, watched.signal, entry.arguments});
    }
    return copy;
}

void KUVSignalRecorder::clear()
{
    const std::scoped_lock lock(d->engine.lock());
    d->cleared += d->recorded.size();
    d->recorded.clear();
}

bool KUVSignalRecorder::entryAt(qsizetype entry, const QMetaMethod &signal,
                                QList<QVariant> &values) const
{
    qsizetype size = 0;
    QByteArray recordedAs;
    {
        const std::scoped_lock lock(d->engine.lock());
        size = d->recorded.size();
        if (entry >= 0 && entry < size) {
            const Recorded &recorded = d->recorded.at(entry);
            const Watched &watched = *d->watchedSignals[std::size_t(recorded.watched)];
            if (!signal.isValid() || watched.signal == signal) {
                values = recorded.arguments;
                return true;
            }
            recordedAs = watched.label;
        }
    }
    if (recordedAs.isEmpty()) {
        KUVUtBaseTests::Detail::warnNoEntry(prefix, "recorder", "argumentsAt()", entry, size);
    } else {
        QMessageLogger(nullptr, 0, nullptr)
            .warning("KUVSignalRecorder: argumentsAt() was asked for the arguments of %s in entry "
                     "%lld, which is %s; a value-initialized result is given instead",
                     signal.methodSignature().constData(), static_cast<long long>(entry),
                     recordedAs.constData());
    }
    return false;
}

bool KUVSignalRecorder::readValue(const QList<QVariant> &values, qsizetype entry, int argument,
                                  QMetaType type, QVariant &value)
{
    return KUVUtBaseTests::Detail::readArgument(prefix, values, entry, argument, type,
                                                "argumentsAt()", value);
}

QString KUVSignalRecorder::listing(qsizetype first, qsizetype count) const
{
    QList<QList<QVariant>> shown;
    QList<QByteArray> labels;
    qsizetype listed = 0;
    {
        const std::scoped_lock lock(d->engine.lock());
        listed = KUVUtBaseTests::Detail::forEachExcerpted(
            d->recorded.size(), first, count, [&](qsizetype i) {
                const Recorded &entry = d->recorded.at(i);
                shown.append(entry.arguments);
                labels.append(d->watchedSignals[std::size_t(entry.watched)]->label);
            });
    }
    QString text;
    QDebug debug(&text);
    debug.nospace();
    KUVUtBaseTests::Detail::writeListing(debug, shown, &labels, listed, first);
    return text;
}

QDebug KUVSignalRecorder::describe(QDebug debug) const
{
    qsizetype signalCount = 0;
    qsizetype entries = 0;
    {
        const std::scoped_lock lock(d->engine.lock());
        signalCount = qsizetype(d->watchedSignals.size());
        entries = d->recorded.size();
    }
    const QDebugStateSaver saver(debug);
    debug.nospace().noquote() << "KUVSignalRecorder(" << signalCount
                              << (signalCount == 1 ? " signal, " : " signals, ") << entries
                              << (entries == 1 ? " entry" : " entries");
    if (entries > 0)
        debug << ": " << listing();
    debug << ')';
    return debug;
}

int KUVSignalRecorder::qt_metacall(QMetaObject::Call call, int id, void **args)
{
    if (call == QMetaObject::InvokeMetaMethod && id >= memberOffset) {
        takeOverFromQt(this);
        return d->record(id - memberOffset, args);
    }
    return QObject::qt_metacall(call, id, args);
}

bool KUVSignalRecorder::waitForSequence(const QList<Step> &steps, int ms, Order order,
                                        qsizetype from, Progress *progress)
{
    const char *const caller = "waitForSequence()";
    if (d->refuses(caller, ms))
        return false;
    if (from < 0) {
        WaitEngine::refuseNegative(recorderOwner, caller, "entry index", from);
        return false;
    }
    QList<int> watchedOf;
    if (!d->resolve(caller, steps, watchedOf))
        return false;
    SequenceMatch match(steps, watchedOf, order);
    KUVSignalRecorderPrivate *const data = d.get();
    // Counted over all entries, those that clear() dropped included; the numbers the progress
    // gives are those of the record as the call found it.
    qsizetype clearedBefore = 0;
    {
        const std::scoped_lock lock(data->engine.lock());
        clearedBefore = data->cleared;
    }
    qsizetype next = clearedBefore + from;
    QList<bool> gone;
    const auto decided = [&] {
        const bool alive = data->feedSince(
            next,
            [&](qsizetype index, const Recorded &entry) {
                match.feed(index - clearedBefore, entry.watched, entry.arguments);
            },
            &gone);
        if (!alive)
            return false; // the engine sees it, and ends the wait
        match.checkSenders([&](int watched) { return gone.value(watched); });
        return match.decided();
    };
    const WaitEnd end = data->engine.wait(caller, clampedMSecs(ms), decided);
    if (progress)
        *progress = match.progress;
    return end == WaitEnd::Reached && match.complete();
}

bool KUVSignalRecorder::waitForNone(const QList<Step> &steps, int ms)
{
    const char *const caller = "waitForNone()";
    if (d->refuses(caller, ms))
        return false;
    QList<int> watchedOf;
    if (!d->resolve(caller, steps, watchedOf))
        return false;
    KUVSignalRecorderPrivate *const data = d.get();
    qsizetype next = data->total();
    bool came = false;
    const auto arrived = [&] {
        const bool alive = data->feedSince(
            next,
            [&](qsizetype, const Recorded &entry) {
                for (qsizetype i = 0; i < steps.size() && !came; ++i)
                    came = watchedOf.at(i) == entry.watched && steps.at(i).matches(entry.arguments);
            },
            nullptr);
        return alive && came;
    };
    return data->engine.wait(caller, clampedMSecs(ms), arrived) == WaitEnd::TimedOut;
}

bool KUVSignalRecorder::waitForProperty(QObject *object, const char *name, const QVariant &value,
                                        int ms, QList<QVariant> *taken)
{
    return waitForProperty(
        object, name, [&value](const QVariant &current) { return current == value; }, ms, taken);
}

bool KUVSignalRecorder::waitForProperty(QObject *object, const char *name,
                                        const std::function<bool(const QVariant &)> &matches,
                                        int ms, QList<QVariant> *taken)
{
    const char *const caller = "waitForProperty()";
    if (taken)
        taken->clear();
    // A recorder of the calling thread's own wakes the wait on the NOTIFY signal and on the
    // object's destruction.
    KUVSignalRecorder watch;
    WaitEngine &engine = watch.d->engine;
    if (engine.refuses({caller, QThread::currentThread(), ms, true}) != WaitEngine::Refusal::None)
        return false;
    if (!object) {
        WaitEngine::refuse(recorderOwner, caller, "with a null object");
        return false;
    }
    const QMetaObject *meta = object->metaObject();
    const int index = name ? meta->indexOfProperty(name) : -1;
    const bool dynamic = index < 0 && name && object->dynamicPropertyNames().contains(name);
    if (index < 0 && !dynamic) {
        WaitEngine::refuse(recorderOwner, caller,
                           QByteArray("with a property that ") + meta->className()
                               + " does not have (\"" + QByteArray(name ? name : "") + "\")");
        return false;
    }
    const QMetaProperty property = dynamic ? QMetaProperty() : meta->property(index);
    // Each signal added also wakes the wait when its sender is destroyed.
    const bool notifies = !dynamic && property.hasNotifySignal();
    watch.d->add(object,
                 notifies ? property.notifySignal() : QMetaMethod::fromSignal(&QObject::destroyed));
    std::optional<KUVUtBaseTests::Detail::PollTimer> poll;
    if (!notifies)
        poll.emplace(engine, 10);
    const QPointer<QObject> alive(object);
    bool gone = false;
    QList<QVariant> values;
    const auto became = [&] {
        if (alive.isNull()) {
            gone = true;
            return true;
        }
        const QVariant current = dynamic ? object->property(name) : property.read(object);
        if (values.isEmpty() || values.constLast() != current)
            values.append(current);
        return matches(current);
    };
    const WaitEnd end = engine.wait(caller, clampedMSecs(ms), became);
    if (taken)
        *taken = values;
    if (gone && end == WaitEnd::Reached) {
        KUVUtBaseTests::Detail::restateWait(WaitEnd::ObjectDestroyed);
        return false;
    }
    return end == WaitEnd::Reached;
}
