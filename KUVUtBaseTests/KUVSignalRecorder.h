// SPDX-License-Identifier: MIT
#ifndef KUVSIGNALRECORDER_H
#define KUVSIGNALRECORDER_H

/// \file KUVSignalRecorder.h
/// KUVSignalRecorder: records several signals in one record, waits for a sequence of them, and
/// waits for a property to take a value.

#include "KUVUtBaseTestsDetail.h"
#include "KUVUtBaseTestsExport.h"
#include "WaitOutcome.h"

#include <QtCore/QByteArray>
#include <QtCore/QDebug>
#include <QtCore/QList>
#include <QtCore/QMetaMethod>
#include <QtCore/QObject>
#include <QtCore/QSharedData>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

class KUVSignalRecorderPrivate;

/// Records the emissions of any number of signals of any number of objects in one record, in
/// the order in which they arrived, and lets a test wait for a sequence of them.
///
/// Attach each signal with add(), by member pointer, by the text Qt's SIGNAL() macro produces or
/// by QMetaMethod, with the checks and warnings of KUVSignalSpy (each beginning
/// "KUVSignalRecorder: "); the arguments of each emission are recorded as KUVSignalSpy records
/// them. A signal added twice is recorded once.
///
/// Threads: construct, wait and destroy the recorder in one thread (the recorder's thread), and
/// add signals in it. The signals may be emitted from any thread; the connections are direct,
/// so recording runs in the emitting thread, under the recorder's lock, and the order of
/// emissions from different threads is the order in which they took that lock. Destroy the
/// recorder only when no other thread can start a new emission of a recorded signal.
///
/// Waits run the recorder's thread's events and go through the same protocol as KUVSignalSpy's:
/// the same refusals (with one warning and false at once), the same limit guarantees (never
/// before the limit, no check after it), and their outcome told by
/// KUVUtBaseTests::takeLastWaitOutcome(). Destroying the recorder from a slot or a predicate
/// during its own wait ends that wait, which returns false without touching it again.
class KUVUTBASETESTS_EXPORT KUVSignalRecorder : public QObject
{
public:
    /// How the steps of waitForSequence() must arrive.
    enum Order {
        /// In the order of the list; other entries may come between them.
        InOrder,
        /// In the order of the list, and nothing between: the entries from the first that counts
        /// on are the steps. A wrong entry ends the wait at once.
        Exactly,
        /// In any order, each step met by an entry of its own.
        AnyOrder,
    };

    /// One recorded emission.
    struct Entry
    {
        /// The object that emitted it, for comparing only: it may have been destroyed since.
        const QObject *sender = nullptr;
        /// The signal emitted.
        QMetaMethod signal;
        /// Its arguments, one QVariant each, recorded as KUVSignalSpy records them.
        QList<QVariant> arguments;
    };

    /// A step of waitForSequence(): one signal of the recorder, and optionally a predicate its
    /// arguments must satisfy; or, made by never(), a signal that must not come while the
    /// sequence runs. Steps are values; they keep no reference to the recorder.
    class KUVUTBASETESTS_EXPORT Step
    {
    public:
        /// Any emission of @p signalPointer of @p sender: `{&job, &Job::started}`.
        template <typename Func,
                  typename = std::enable_if_t<
                      KUVUtBaseTests::Detail::MemberFunction<Func>::isMemberFunction>>
        Step(const typename KUVUtBaseTests::Detail::MemberFunction<Func>::Object *sender,
             Func signalPointer)
            : Step(KUVUtBaseTests::Detail::asQObject(sender),
                   QMetaMethod::fromSignal(signalPointer), {}, Kind::Any)
        { }
        /// An emission of @p signalPointer of @p sender whose arguments satisfy @p matches, which
        /// takes them as the signal's types (`{&job, &Job::progress, [](int percent) { return
        /// percent == 100; }}`), or the whole entry as a `const QList<QVariant> &`. A predicate
        /// that cannot take the signal's arguments fails to compile. It runs in the recorder's
        /// thread, once for each entry of this signal that the wait looks at, without the lock.
        template <typename Func, typename Predicate,
                  typename = std::enable_if_t<
                      KUVUtBaseTests::Detail::MemberFunction<Func>::isMemberFunction>>
        Step(const typename KUVUtBaseTests::Detail::MemberFunction<Func>::Object *sender,
             Func signalPointer, Predicate matches)
            : Step(KUVUtBaseTests::Detail::asQObject(sender),
                   QMetaMethod::fromSignal(signalPointer), onArguments<Func>(std::move(matches)),
                   Kind::Matching)
        { }
        /// Any emission of @p signalMethod of @p sender, or one whose whole entry satisfies
        /// @p matches when one is given.
        Step(const QObject *sender, const QMetaMethod &signalMethod,
             const std::function<bool(const QList<QVariant> &)> &matches = {});
        /// Steps are values: a copy shares the data, predicate included.
        Step(const Step &other);
        /// Moves the step's data.
        Step(Step &&other) noexcept;
        /// Shares the data of @p other.
        Step &operator=(const Step &other);
        /// Moves the data of @p other.
        Step &operator=(Step &&other) noexcept;
        ~Step();
        /// A signal that must not come while the sequence runs: one such entry ends the wait
        /// false at once (`KUVSignalRecorder::Step::never(&job, &Job::failed)`).
        template <typename Func,
                  typename = std::enable_if_t<
                      KUVUtBaseTests::Detail::MemberFunction<Func>::isMemberFunction>>
        static Step
        never(const typename KUVUtBaseTests::Detail::MemberFunction<Func>::Object *sender,
              Func signalPointer)
        {
            return Step(KUVUtBaseTests::Detail::asQObject(sender),
                        QMetaMethod::fromSignal(signalPointer), {}, Kind::Never);
        }

        /// The object whose signal the step names, for comparing only.
        const QObject *sender() const;
        /// The signal the step names.
        QMetaMethod signal() const;
        /// True for a step made by never().
        bool isNever() const;
        /// Whether an entry of the step's signal with @p arguments meets the step (calls the
        /// predicate, if there is one).
        bool matches(const QList<QVariant> &arguments) const;
        /// The step as failure messages name it: "progress(int) of Job", with " \"name\"" after
        /// the class for a sender with an object name, ", matching a predicate" for a step with
        /// one, and "no failed(QString) of Job" for a never() step.
        QString description() const;

    private:
        enum class Kind { Any, Matching, Never };
        Step(const QObject *sender, const QMetaMethod &signalMethod,
             std::function<bool(const QList<QVariant> &)> matches, Kind kind);

        template <typename Func, typename Predicate>
        static std::function<bool(const QList<QVariant> &)> onArguments(Predicate &&matches)
        {
            using Arguments = typename KUVUtBaseTests::Detail::MemberFunction<Func>::Arguments;
            if constexpr (std::is_invocable_r_v<
                              bool, Predicate &,
                              const QList<QVariant>
                                  &> && !KUVUtBaseTests::Detail::isTypedPredicate<Predicate>) {
                return std::forward<Predicate>(matches);
            } else {
                static_assert(KUVUtBaseTests::Detail::InvocableWith<Predicate &, Arguments>::value,
                              "KUVSignalRecorder: the predicate cannot take the signal's "
                              "arguments");
                return [matches
                        = std::forward<Predicate>(matches)](const QList<QVariant> &entry) mutable {
                    return KUVUtBaseTests::Detail::callWithEntry<Arguments>(
                        matches, entry, std::make_index_sequence<std::tuple_size_v<Arguments>> {});
                };
            }
        }

        struct Data;
        QExplicitlySharedDataPointer<const Data> d;
    };

    /// How far a waitForSequence() got, for failure messages.
    struct Progress
    {
        /// For each step of the list, in its order, the index of the entry that met it; -1 for
        /// a step that none met (a never() step: the entry that broke the sequence, if it was
        /// one of that step's).
        QList<qsizetype> matched;
        /// The entry that ended the sequence before it was complete: one of a never() step, or
        /// under Exactly one that is not the next step; -1 when none did.
        qsizetype broken = -1;
        /// The step whose sender was destroyed before an entry met it, so that the sequence
        /// could no longer complete; -1 when none was.
        qsizetype senderGone = -1;
    };

    KUVSignalRecorder();
    /// Ends a wait of the recorder that is running (from a slot or a predicate of that wait).
    ~KUVSignalRecorder() override;

    /// Records @p signalPointer of @p sender, a pointer to a member signal: `recorder.add(&job,
    /// &Job::finished)`. Returns false after one warning when it cannot (see KUVSignalSpy's
    /// constructors for the checks).
    template <typename Func,
              typename
              = std::enable_if_t<KUVUtBaseTests::Detail::MemberFunction<Func>::isMemberFunction>>
    bool add(const typename KUVUtBaseTests::Detail::MemberFunction<Func>::Object *sender,
             Func signalPointer)
    {
        return addMemberSignal(KUVUtBaseTests::Detail::asQObject(sender),
                               QMetaMethod::fromSignal(signalPointer));
    }
    /// Records the signal @p signalText names on @p sender, as SIGNAL(name(types)) gives it.
    bool add(const QObject *sender, const char *signalText);
    /// Records @p signalMethod, a signal of the sender's class or of one of its bases.
    bool add(const QObject *sender, const QMetaMethod &signalMethod);

    /// The number of recorded entries, taken under the recorder's lock.
    qsizetype count() const;
    /// A copy of the record, taken under the recorder's lock.
    QList<Entry> entries() const;
    /// Forgets the recorded entries, under the recorder's lock: the next one is entry 0. A
    /// wait that runs meanwhile goes on with the entries that come after.
    void clear();

    /// The arguments of entry @p entry as the types @p T, converted and warned about as
    /// KUVSignalSpy::argumentsAt() does: `auto [percent] = recorder.argumentsAt<int>(2);`.
    template <typename... T> std::tuple<T...> argumentsAt(qsizetype entry) const
    {
        return argumentsOf(entry, QMetaMethod(), static_cast<std::tuple<T...> *>(nullptr));
    }
    /// argumentsAt() with the types of @p Signal, a pointer to a member signal:
    /// `recorder.argumentsAt<&Job::progress>(2)`. An entry of another signal gives one warning
    /// that names both, and a value-initialized result.
    template <auto Signal>
    typename KUVUtBaseTests::Detail::MemberFunction<decltype(Signal)>::Arguments
    argumentsAt(qsizetype entry) const
    {
        using Arguments =
            typename KUVUtBaseTests::Detail::MemberFunction<decltype(Signal)>::Arguments;
        return argumentsOf(entry, QMetaMethod::fromSignal(Signal),
                           static_cast<Arguments *>(nullptr));
    }

    /// The entries from @p first on, at most @p count of them (to the end when negative), as
    /// failure messages list them, each with its signal: "#0 started() of Job (); #1
    /// progress(int) of Job (QVariant(int, 50))", capped and shortened as KUVSignalSpy::listing()
    /// is. Empty when there are none.
    QString listing(qsizetype first = 0, qsizetype count = -1) const;

    /// Returns true as soon as the entries from index @p from on hold the sequence @p steps in
    /// the order @p order asks (see Order); entries recorded before the call count, as do those
    /// that arrive during it. Returns false when the limit of @p ms milliseconds passes first,
    /// and at once when the sequence can no longer complete: an entry of a never() step, under
    /// Exactly an entry that is not the next step, or the sender of a step no entry met yet
    /// destroyed. @p progress, when given, tells how far the sequence got. Refused with one
    /// warning and false for what KUVSignalSpy::wait() refuses, for a list without a step that
    /// is not never(), for a step whose signal the recorder does not record, and for a negative
    /// @p from. Each predicate is called at most once for each entry.
    bool waitForSequence(const QList<Step> &steps, int ms = 5000, Order order = InOrder,
                         qsizetype from = 0, Progress *progress = nullptr);
    /// waitForSequence() with any std::chrono duration (clamped and rounded up to milliseconds,
    /// as for KUVSignalSpy::wait()).
    template <typename Rep, typename Period>
    bool waitForSequence(const QList<Step> &steps, std::chrono::duration<Rep, Period> limit,
                         Order order = InOrder, qsizetype from = 0, Progress *progress = nullptr)
    {
        return waitForSequence(steps, KUVUtBaseTests::Detail::limitAsInt(limit), order, from,
                               progress);
    }

    /// Runs the recorder's thread's events for @p ms milliseconds and returns true when no entry
    /// that meets one of @p steps arrived meanwhile; false as soon as one arrives. Entries
    /// recorded before the call do not count. Refused like waitForSequence().
    bool waitForNone(const QList<Step> &steps, int ms);
    /// waitForNone() with any std::chrono duration (converted as for waitForSequence()).
    template <typename Rep, typename Period>
    bool waitForNone(const QList<Step> &steps, std::chrono::duration<Rep, Period> limit)
    {
        return waitForNone(steps, KUVUtBaseTests::Detail::limitAsInt(limit));
    }

    /// Returns true as soon as the property @p name of @p object equals @p value (checked at
    /// once); false when the limit of @p ms milliseconds passes first, or when @p object is
    /// destroyed meanwhile. With a NOTIFY signal the wait wakes on that signal, from any
    /// thread; without one (or for a dynamic property) it checks every 10 ms. @p taken, when
    /// given, receives the values the property had at the checks, each change once. Runs the
    /// calling thread's events; refused with one warning that begins "KUVSignalRecorder: " and
    /// false at once for a null object, a property the object does not have, and for what
    /// KUVSignalSpy::wait() refuses.
    static bool waitForProperty(QObject *object, const char *name, const QVariant &value,
                                int ms = 5000, QList<QVariant> *taken = nullptr);
    /// waitForProperty() until the property's value satisfies @p matches.
    static bool waitForProperty(QObject *object, const char *name,
                                const std::function<bool(const QVariant &)> &matches, int ms = 5000,
                                QList<QVariant> *taken = nullptr);
    /// waitForProperty() with any std::chrono duration (converted as for waitForSequence()).
    template <typename Value, typename Rep, typename Period>
    static bool waitForProperty(QObject *object, const char *name, const Value &value,
                                std::chrono::duration<Rep, Period> limit,
                                QList<QVariant> *taken = nullptr)
    {
        return waitForProperty(object, name, value, KUVUtBaseTests::Detail::limitAsInt(limit),
                               taken);
    }

    /// \cond internal
    // Qt delivers each emission of a recorded signal here (see the source for how).
    int qt_metacall(QMetaObject::Call call, int id, void **args) override;
    /// \endcond

    /// Streams how many signals are recorded and every entry, capped as listing() is.
    friend QDebug operator<<(QDebug debug, const KUVSignalRecorder &recorder)
    {
        return recorder.describe(std::move(debug));
    }

private:
    bool addMemberSignal(const QObject *sender, const QMetaMethod &signalMethod);
    QDebug describe(QDebug debug) const;
    // For argumentsAt(): entry @p entry's arguments (shared, not copied), or false after one
    // warning (also when @p signal is valid and the entry is of another signal); argument
    // @p argument of them as @p type, or false after one warning.
    bool entryAt(qsizetype entry, const QMetaMethod &signal, QList<QVariant> &values) const;
    static bool readValue(const QList<QVariant> &values, qsizetype entry, int argument,
                          QMetaType type, QVariant &value);

    template <typename... T>
    std::tuple<T...> argumentsOf(qsizetype entry, const QMetaMethod &signal,
                                 std::tuple<T...> *) const
    {
        QList<QVariant> values;
        std::tuple<T...> result {};
        const auto read
            = [](const QList<QVariant> &from, qsizetype at, int argument, QMetaType type,
                 QVariant &value) { return readValue(from, at, argument, type, value); };
        if (!entryAt(entry, signal, values)
            || !KUVUtBaseTests::Detail::fillArguments(values, entry, result, read,
                                                      std::index_sequence_for<T...> {}))
            return {};
        return result;
    }

    std::unique_ptr<KUVSignalRecorderPrivate> d;
};

#endif // KUVSIGNALRECORDER_H
