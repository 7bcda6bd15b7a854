// SPDX-License-Identifier: MIT
#ifndef KUVSIGNALSPY_H
#define KUVSIGNALSPY_H

/// \file KUVSignalSpy.h
/// KUVSignalSpy: records the emissions of one signal and waits for the next one.

#include "KUVUtBaseTestsDetail.h"
#include "KUVUtBaseTestsExport.h"
#include "WaitOutcome.h"

#include <QtCore/QByteArray>
#include <QtCore/QDebug>
#include <QtCore/QList>
#include <QtCore/QMetaMethod>
#include <QtCore/QObject>
#include <QtCore/QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

class KUVSignalSpyPrivate;

/// Records every emission of one signal of one object, and lets a test wait for the next one.
///
/// Attach by the text Qt's SIGNAL() macro produces, by QMetaMethod or by member pointer. Bad
/// input is reported by one warning that begins "KUVSignalSpy: " and leaves an inert spy:
/// isValid() is false and nothing is ever recorded. Each emission becomes one QList<QVariant>
/// with one value per signal parameter; a parameter of type QVariant is recorded as itself. A
/// parameter whose type the meta-type system cannot resolve, or whose type cannot be copied, is
/// warned about once at attachment and recorded as an invalid QVariant.
///
/// Threads: construct, wait and destroy the spy in one thread (the spy's thread). The signal may
/// be emitted from any thread; the connection is direct, so recording runs in the emitting
/// thread, under the spy's lock, and the wake-up of a wait is posted to the spy's thread.
/// Recording starts once the spy is completely set up; an emission from another thread while
/// the constructor runs is either recorded whole or not at all.
///
/// Lifetime: destroy the spy only when no other thread can start a new emission of the watched
/// signal. Destroying it right after a wait returned is safe even while the emission that ended
/// the wait is still on its way out. Destroying it from a slot during its own wait ends that
/// wait, which returns false without touching the destroyed spy; so does destroying it from a
/// waitForMatch() predicate.
///
/// Waits are refused at once with one warning and a false result when they cannot end as asked:
/// from a thread other than the spy's, without a QCoreApplication object, with a negative limit
/// or count, during another wait of the same spy (from a slot called by that wait), and after
/// the application was told to exit (QCoreApplication::exit() outside exec(): no event loop
/// can run until the application's own loop runs again). A wait
/// never ends before its limit: the limit is measured, and an early time-limit timer does not
/// end the wait. Nor does it outrun its limit, whatever a predicate or a slot does (emit on
/// every call, run events for long): no check starts after the limit. How a wait ended (a
/// refusal and its reason, the spy destroyed, the loop ended from outside) is told by
/// KUVUtBaseTests::takeLastWaitOutcome() right after it. An exception thrown by a predicate or by a
/// slot during a wait passes through unchanged, and the spy waits again normally afterwards.
class KUVUTBASETESTS_EXPORT KUVSignalSpy : public QObject
{
public:
    /// Attaches to the signal @p signalText names on @p sender, as SIGNAL(name(types)) gives it.
    /// Only the two low bits of the first character are checked against SIGNAL()'s code digit;
    /// the rest is normalized and looked up among the sender's methods. A slot or invokable
    /// method named this way is refused with a warning ("KUVSignalSpy: Not a valid signal:
    /// 'aSlot()'"), since connected as a signal its index would stand for another method.
    KUVSignalSpy(const QObject *sender, const char *signalText);
    /// Attaches to @p signalMethod, which must be a signal of the sender's class or of one of
    /// its bases.
    KUVSignalSpy(const QObject *sender, const QMetaMethod &signalMethod);
    /// Attaches to @p signalPointer, a pointer to a member signal: KUVSignalSpy spy(&worker,
    /// &Worker::progress). The compiler rejects members of classes without Q_OBJECT, of classes
    /// that are no QObject, and of classes the sender's type does not derive from. A slot or
    /// plain method of a Q_OBJECT class compiles but is refused at run time with a warning that
    /// names the sender's class ("KUVSignalSpy: Not a valid signal: the member pointer names no
    /// signal of 'Worker'").
    template <typename Func,
              typename
              = std::enable_if_t<KUVUtBaseTests::Detail::MemberFunction<Func>::isMemberFunction>>
    KUVSignalSpy(const typename KUVUtBaseTests::Detail::MemberFunction<Func>::Object *sender,
                 Func signalPointer)
        : KUVSignalSpy(KUVUtBaseTests::Detail::asQObject(sender),
                       QMetaMethod::fromSignal(signalPointer), FromMemberPointer {})
    { }
    ~KUVSignalSpy() override;

    /// True when the spy is attached to a signal.
    bool isValid() const;
    /// The normalized signature of the watched signal (no code digit); empty when not attached.
    QByteArray signal() const;

    /// The live record: one entry per emission, in order of arrival. The reference stays valid
    /// while the spy lives and shows later emissions as they are appended, without a lock. Read
    /// it only while no other thread can emit: after the emitting threads are done (joined, or
    /// signalled that they finished), or from the spy's thread for emissions of its own thread.
    const QList<QList<QVariant>> &GetData() const;
    /// The number of recorded emissions, taken under the spy's lock: safe while other threads
    /// emit.
    qsizetype count() const;
    /// A copy of the record taken under the spy's lock: safe while other threads emit. Copies
    /// one pointer per entry; the recorded values themselves are shared, not copied.
    QList<QList<QVariant>> snapshot() const;
    /// From now on, records when each emission comes: on the clock of the spy's thread (virtual
    /// under a KUVVirtualTime), measured from this call, read in the emitting thread. Call it
    /// from the spy's thread; again, and the times count from the new call. Without it the
    /// recording path reads no clock.
    void recordTimes();
    /// When each recorded entry came, from the recordTimes() call, taken under the spy's lock:
    /// `EXPECT_EQ(attempts.times(), (QList<std::chrono::nanoseconds> {0s, 1s, 3s}))`; -1 ns for
    /// an entry recorded before that call.
    QList<std::chrono::nanoseconds> times() const;
    /// The recorded emissions from entry @p first on, at most @p count of them (to the end when
    /// negative), as failure messages list them, taken under the spy's lock: "#0 (QVariant(int,
    /// 1)); #1 (QVariant(int, 2))", numbered by their place in the record, one a line when there
    /// are more than three, and of more than thirteen the first ten and the last three with how
    /// many are left out between them; each value shortened to a few hundred characters. Its
    /// cost does not grow with the size of the record. Empty when there are none.
    QString listing(qsizetype first = 0, qsizetype count = -1) const;
    /// Forgets the recorded emissions, under the spy's lock: the record then shows none, and
    /// counts anew. Safe while other threads emit; a wait that runs meanwhile goes on with the
    /// emissions that come after.
    void clear();

    /// The arguments of entry @p entry as the types @p T (the first sizeof...(T) of them), taken
    /// under the spy's lock like snapshot(): `auto [code, status] = spy.argumentsAt<int,
    /// QProcess::ExitStatus>(0);`. A type must be the recorded one, QVariant, or one the value
    /// converts to without loss (an enum to an integer wide enough and back, an integer to a
    /// wider one or to double): otherwise, and for an entry or argument that is not there, one
    /// warning that names the entry, the argument, the recorded type and the requested one, and
    /// a value-initialized result.
    template <typename... T> std::tuple<T...> argumentsAt(qsizetype entry) const
    {
        QList<QVariant> values;
        std::tuple<T...> result {};
        const auto read = [](const QList<QVariant> &from, qsizetype at, int argument,
                             QMetaType type, QVariant &value) {
            return readValue(from, at, argument, type, "argumentsAt()", value);
        };
        if (!entryAt(entry, "argumentsAt()", values)
            || !KUVUtBaseTests::Detail::fillArguments(values, entry, result, read,
                                                      std::index_sequence_for<T...> {}))
            return {};
        return result;
    }
    /// argumentsAt() with the types of @p Signal, a pointer to the member signal the spy watches:
    /// `spy.argumentsAt<&Worker::finished>(0)`. The compiler knows the types, so no conversion
    /// can fail.
    template <auto Signal>
    typename KUVUtBaseTests::Detail::MemberFunction<decltype(Signal)>::Arguments
    argumentsAt(qsizetype entry) const
    {
        using Arguments =
            typename KUVUtBaseTests::Detail::MemberFunction<decltype(Signal)>::Arguments;
        return argumentsAtAs(entry, static_cast<Arguments *>(nullptr));
    }

    /// Argument @p argument of every entry as a @p T, in order, taken under the spy's lock: for
    /// GoogleTest's container matchers, `EXPECT_THAT(spy.values<int>(), ElementsAre(1, 2));`.
    /// Converted as argumentsAt() does; one entry that cannot give it gives one warning and an
    /// empty list.
    template <typename T> QList<T> values(int argument = 0) const
    {
        // Read in place under the lock, without a copy of the record; a value of another type
        // is converted, or refused with its warning, outside the lock.
        const QMetaType type = QMetaType::fromType<T>();
        QList<T> result;
        for (qsizetype i = 0;; ++i) {
            QList<QVariant> entry;
            {
                const RecordLock lock(this);
                const QList<QList<QVariant>> &record = GetData();
                if (i == 0)
                    result.reserve(record.size());
                for (; i < record.size(); ++i) {
                    const QList<QVariant> &values = record.at(i);
                    if (argument < 0 || argument >= values.size()
                        || (!std::is_same_v<T,
                                            QVariant> && values.at(argument).metaType() != type)) {
                        entry = values;
                        break;
                    }
                    if constexpr (std::is_same_v<T, QVariant>)
                        result.append(values.at(argument));
                    else
                        result.append(*static_cast<const T *>(values.at(argument).constData()));
                }
                if (i == record.size())
                    return result;
            }
            QVariant value;
            if (!readValue(entry, i, argument, type, "values()", value))
                return {};
            result.append(KUVUtBaseTests::Detail::convertedValue<T>(value));
        }
    }
    /// values() of argument @p Argument of @p Signal, a pointer to the member signal the spy
    /// watches: the type is the signal's, and an argument past its last fails to compile.
    template <auto Signal, int Argument = 0> auto values() const
    {
        using Arguments =
            typename KUVUtBaseTests::Detail::MemberFunction<decltype(Signal)>::Arguments;
        static_assert(Argument >= 0 && Argument < int(std::tuple_size_v<Arguments>),
                      "KUVSignalSpy: the signal has no argument of this index");
        return values<std::tuple_element_t<std::size_t(Argument), Arguments>>(Argument);
    }

    /// Waits up to @p ms milliseconds for an emission that arrives during the call, running an
    /// event loop meanwhile, and returns true as soon as one has been recorded. Emissions
    /// recorded before the call do not count. Returns false when the limit passes first, and at
    /// once, with a warning, when refused (see the class notes). Call it from the spy's thread.
    bool wait(int ms = 5000);
    /// wait() with a std::chrono limit (clamped to the int range of milliseconds; a negative one
    /// is refused with the value given).
    bool wait(std::chrono::milliseconds limit);
    /// wait() with any other std::chrono duration, clamped and rounded up to milliseconds
    /// (spy.wait(2s); std::chrono::hours::max() waits the longest limit, it does not wrap).
    template <typename Rep, typename Period> bool wait(std::chrono::duration<Rep, Period> limit)
    {
        return wait(KUVUtBaseTests::Detail::limitInMSecs(limit));
    }

    /// Returns true as soon as at least @p n emissions have been recorded in total: at once
    /// when they already have (emissions before the call count, unlike for wait()), otherwise
    /// after waiting up to @p ms milliseconds for further ones; false when the limit passes
    /// first. @p n == 0 is reached at once; a negative @p n is refused with a warning, as are
    /// the calls that wait() refuses. Call it from the spy's thread.
    bool waitForCount(int n, int ms = 5000);
    /// waitForCount() with a std::chrono limit (clamped to the int range of milliseconds; a
    /// negative one is refused with the value given).
    bool waitForCount(int n, std::chrono::milliseconds limit);
    /// waitForCount() with any other std::chrono duration (converted as for wait()).
    template <typename Rep, typename Period>
    bool waitForCount(int n, std::chrono::duration<Rep, Period> limit)
    {
        return waitForCount(n, KUVUtBaseTests::Detail::limitInMSecs(limit));
    }

    /// Returns true as soon as a recorded emission satisfies @p matches: those recorded before
    /// the call are checked first, in order, then each new one as it arrives; false when the
    /// limit of @p ms milliseconds passes first. @p matches runs in the spy's thread, once per
    /// entry, without the spy's lock; an emission it causes is seen by the next round. Refused
    /// like wait().
    bool waitForMatch(const std::function<bool(const QList<QVariant> &)> &matches, int ms = 5000);
    /// waitForMatch() with a std::chrono limit (clamped like wait()'s).
    bool waitForMatch(const std::function<bool(const QList<QVariant> &)> &matches,
                      std::chrono::milliseconds limit);
    /// waitForMatch() with any other std::chrono duration (converted as for wait()).
    template <typename Rep, typename Period>
    bool waitForMatch(const std::function<bool(const QList<QVariant> &)> &matches,
                      std::chrono::duration<Rep, Period> limit)
    {
        return waitForMatch(matches, KUVUtBaseTests::Detail::limitInMSecs(limit));
    }
    /// waitForMatch() with a predicate that takes the signal's arguments as typed values:
    /// `spy.waitForMatch([](QProcess::ProcessError e) { return e == QProcess::Crashed; })`. Each
    /// entry is converted as argumentsAt() converts it. A predicate whose parameters cannot take
    /// the signal's arguments (more of them, or a type the value does not convert to without
    /// loss) is refused at once with one warning and false.
    template <typename Predicate,
              typename = std::enable_if_t<KUVUtBaseTests::Detail::isTypedPredicate<Predicate>>>
    bool waitForMatch(Predicate &&matches, int ms = 5000)
    {
        return waitForTypedMatch(std::forward<Predicate>(matches), ms);
    }
    /// The typed waitForMatch() with a std::chrono limit (converted as for wait()).
    template <typename Predicate, typename Rep, typename Period,
              typename = std::enable_if_t<KUVUtBaseTests::Detail::isTypedPredicate<Predicate>>>
    bool waitForMatch(Predicate &&matches, std::chrono::duration<Rep, Period> limit)
    {
        return waitForTypedMatch(std::forward<Predicate>(matches),
                                 KUVUtBaseTests::Detail::limitInMSecs(limit));
    }
    /// The typed waitForMatch() for @p Signal, a pointer to the member signal the spy watches:
    /// a predicate that cannot take the signal's arguments fails to compile.
    template <auto Signal, typename Predicate> bool waitForMatch(Predicate &&matches, int ms = 5000)
    {
        using Arguments =
            typename KUVUtBaseTests::Detail::MemberFunction<decltype(Signal)>::Arguments;
        static_assert(KUVUtBaseTests::Detail::InvocableWith<Predicate &, Arguments>::value,
                      "KUVSignalSpy: the predicate cannot take the signal's arguments");
        return waitForTypedMatch(std::forward<Predicate>(matches), ms);
    }
    /// The typed waitForMatch() for @p Signal with a std::chrono limit (converted as for
    /// wait()).
    template <auto Signal, typename Predicate, typename Rep, typename Period>
    bool waitForMatch(Predicate &&matches, std::chrono::duration<Rep, Period> limit)
    {
        return waitForMatch<Signal>(std::forward<Predicate>(matches),
                                    KUVUtBaseTests::Detail::limitAsInt(limit));
    }

    /// Runs the spy's thread's events for @p ms milliseconds and returns true when no emission
    /// arrived meanwhile; returns false as soon as one arrives, without waiting out the rest.
    /// Emissions recorded before the call do not count. Refused with a warning and false like
    /// wait(), and also for a spy that is not attached (it would pass by accident). A loop ended
    /// from outside (QCoreApplication::exit()) before the limit returns false: the time was not
    /// watched.
    bool noEmissionWithin(int ms);
    /// noEmissionWithin() with a std::chrono limit (clamped like wait()'s).
    bool noEmissionWithin(std::chrono::milliseconds limit);
    /// noEmissionWithin() with any other std::chrono duration (converted as for wait()).
    template <typename Rep, typename Period>
    bool noEmissionWithin(std::chrono::duration<Rep, Period> limit)
    {
        return noEmissionWithin(KUVUtBaseTests::Detail::limitInMSecs(limit));
    }

    /// Returns true as soon as every spy of @p spies has recorded at least one emission since it
    /// was created (at once when they all have); false when the limit of @p ms milliseconds
    /// passes first, or when one of the spies is destroyed during the wait. All spies must
    /// belong to the calling thread; the emissions may come from any. Refused with one warning
    /// and false at once for an empty list, a null or inert spy (it can never be satisfied),
    /// and for what wait() refuses.
    static bool waitForAll(const QList<KUVSignalSpy *> &spies, int ms = 5000);
    /// waitForAll() with a std::chrono limit (clamped like wait()'s).
    static bool waitForAll(const QList<KUVSignalSpy *> &spies, std::chrono::milliseconds limit);
    /// waitForAll() with any other std::chrono duration (converted as for wait()).
    template <typename Rep, typename Period>
    static bool waitForAll(const QList<KUVSignalSpy *> &spies,
                           std::chrono::duration<Rep, Period> limit)
    {
        return waitForAll(spies, KUVUtBaseTests::Detail::limitInMSecs(limit));
    }
    /// As waitForAll(), but true as soon as any one of @p spies has recorded an emission.
    static bool waitForAny(const QList<KUVSignalSpy *> &spies, int ms = 5000);
    /// waitForAny() with a std::chrono limit (clamped like wait()'s).
    static bool waitForAny(const QList<KUVSignalSpy *> &spies, std::chrono::milliseconds limit);
    /// waitForAny() with any other std::chrono duration (converted as for wait()).
    template <typename Rep, typename Period>
    static bool waitForAny(const QList<KUVSignalSpy *> &spies,
                           std::chrono::duration<Rep, Period> limit)
    {
        return waitForAny(spies, KUVUtBaseTests::Detail::limitInMSecs(limit));
    }
    /// waitForAny(), and the spies of @p spies that have recorded an emission put in @p recorded
    /// (in their order in @p spies; none when the wait was refused).
    static bool waitForAny(const QList<KUVSignalSpy *> &spies, int ms,
                           QList<KUVSignalSpy *> *recorded);
    /// The waitForAny() that puts the spies that recorded in @p recorded, with a std::chrono
    /// limit (converted as for wait()).
    template <typename Rep, typename Period>
    static bool waitForAny(const QList<KUVSignalSpy *> &spies,
                           std::chrono::duration<Rep, Period> limit,
                           QList<KUVSignalSpy *> *recorded)
    {
        return waitForAny(spies, KUVUtBaseTests::Detail::limitAsInt(limit), recorded);
    }

    /// \cond internal
    // Qt delivers each emission of the watched signal here (see the source for how).
    int qt_metacall(QMetaObject::Call call, int id, void **args) override;
    /// \endcond

    /// Streams the signal, whether the spy is attached, and every recorded emission with its
    /// values, for failure messages. Takes the spy's lock like snapshot().
    friend QDebug operator<<(QDebug debug, const KUVSignalSpy &spy)
    {
        return spy.describe(std::move(debug));
    }

private:
    struct FromMemberPointer
    {
    };
    KUVSignalSpy(const QObject *sender, const QMetaMethod &signalMethod, FromMemberPointer);
    QDebug describe(QDebug debug) const;

    // For the templates above: entry @p entry, taken under the spy's lock (its values shared,
    // not copied), or false after one warning; argument @p argument of @p values (of entry
    // @p entry) as @p type in @p value (a QVariant read as QVariant: the recorded one as it
    // is), or false after one warning; whether a typed predicate's parameters can take the
    // signal's arguments (else one warning). argumentAs() is the first two in one, for binaries
    // built against an earlier release.
    bool entryAt(qsizetype entry, const char *caller, QList<QVariant> &values) const;
    static bool readValue(const QList<QVariant> &values, qsizetype entry, int argument,
                          QMetaType type, const char *caller, QVariant &value);
    static QVariant argumentAs(const QList<QList<QVariant>> &record, qsizetype entry, int argument,
                               QMetaType type, const char *caller);
    bool acceptsParameters(const char *caller, const QMetaType *types, int count) const;
    // The spy's lock around a read of the live record in place.
    void lockRecord() const;
    void unlockRecord() const;
    struct RecordLock
    {
        explicit RecordLock(const KUVSignalSpy *locked)
            : spy(locked)
        {
            spy->lockRecord();
        }
        ~RecordLock() { spy->unlockRecord(); }
        RecordLock(const RecordLock &) = delete;
        RecordLock &operator=(const RecordLock &) = delete;
        const KUVSignalSpy *spy;
    };

    template <typename... T>
    std::tuple<T...> argumentsAtAs(qsizetype entry, std::tuple<T...> *) const
    {
        return argumentsAt<T...>(entry);
    }

    template <typename Predicate, typename Limit>
    bool waitForTypedMatch(Predicate &&matches, Limit limit)
    {
        using Arguments =
            typename KUVUtBaseTests::Detail::Callable<std::decay_t<Predicate>>::Arguments;
        constexpr std::size_t count = std::tuple_size_v<Arguments>;
        const auto types
            = KUVUtBaseTests::Detail::metaTypesOf<Arguments>(std::make_index_sequence<count> {});
        if (!acceptsParameters("waitForMatch()", types.data(), int(count)))
            return false;
        const std::function<bool(const QList<QVariant> &)> onEntry
            = [&matches](const QList<QVariant> &entry) {
                  return KUVUtBaseTests::Detail::callWithEntry<Arguments>(
                      matches, entry, std::make_index_sequence<count> {});
              };
        return waitForMatch(onEntry, limit);
    }

    std::unique_ptr<KUVSignalSpyPrivate> d;
};

#endif // KUVSIGNALSPY_H
