// SPDX-License-Identifier: MIT
// Several signals in one record, waits for a sequence of them, and waits for a property.
#include "TestSenders.h"
#include "TestSupport.h"

#include <KUVSignalRecorder.h>
#include <KUVUtBaseTests/GTestHelpers.h>

#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using Kind = KUVUtBaseTests::WaitOutcome::Kind;
using Order = KUVSignalRecorder::Order;
using Step = KUVSignalRecorder::Step;

// Two jobs, each signal of both recorded.
class TwoJobs : public ::testing::Test
{
protected:
    // Four signals of two jobs make the "8 signals" that the printed recorder shows below.
    // countChanged is left out on purpose: it stays a signal of Job that this recorder has no
    // entries for. The object names matter too, since the expected texts tell the jobs apart by
    // them.
    TwoJobs()
    {
        first.setObjectName(QStringLiteral("first"));
        second.setObjectName(QStringLiteral("second"));
        for (Job *job : {&first, &second}) {
            recorder.add(job, &Job::started);
            recorder.add(job, &Job::progress);
            recorder.add(job, &Job::finished);
            recorder.add(job, &Job::failed);
        }
    }

    Job first;
    Job second;
    // Declared after the jobs, so it is destroyed before them and does not see its senders go
    // while it still records.
    KUVSignalRecorder recorder;
};

} // namespace

TEST_F(TwoJobs, RecordsEverySignalInOneRecordInArrivalOrder)
{
    // These three become entries #0, #1 and #2, and the indexes used below count from there.
    Q_EMIT first.started();
    Q_EMIT second.progress(5);
    Q_EMIT first.failed(QStringLiteral("disk full"));
    const QList<KUVSignalRecorder::Entry> entries = recorder.entries();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries.at(1).sender, &second);
    EXPECT_EQ(entries.at(1).signal, QMetaMethod::fromSignal(&Job::progress));
    EXPECT_EQ(entries.at(1).arguments, QList<QVariant> {5});
    // The arguments can be asked for by their types or by the signal itself. The form that names a
    // signal also checks that the entry came from that signal.
    EXPECT_EQ(std::get<0>(recorder.argumentsAt<int>(1)), 5);
    EXPECT_EQ(std::get<0>(recorder.argumentsAt<QString>(2)), QStringLiteral("disk full"));
    EXPECT_EQ(std::get<0>(recorder.argumentsAt<&Job::progress>(1)), 5);
    {
        LibraryWarnings warnings;
        // countChanged(int) and progress(int) carry the same argument type, so a check of types
        // alone would give 5 here. The entry's signal differs from the one asked for, so the
        // result is a value-initialized int, 0, and a warning names both signals.
        EXPECT_EQ(std::get<0>(recorder.argumentsAt<&Job::countChanged>(1)), 0);
        EXPECT_EQ(warnings.texts(),
                  QStringList {QStringLiteral(
                      "KUVSignalRecorder: argumentsAt() was asked for the arguments of "
                      "countChanged(int) in entry 1, which is progress(int) of Job \"second\"; a "
                      "value-initialized result is given instead")});
    }
    // Starting from entry 0, the 2 takes in #0 and #1 and leaves out #2.
    EXPECT_EQ(recorder.listing(0, 2),
              QStringLiteral("#0 started() of Job \"first\" (); #1 progress(int) of Job "
                             "\"second\" (QVariant(int, 5))"));
    EXPECT_EQ(::testing::PrintToString(recorder),
              "KUVSignalRecorder(8 signals, 3 entries: #0 started() of Job \"first\" (); #1 "
              "progress(int) of Job \"second\" (QVariant(int, 5)); #2 failed(QString) of Job "
              "\"first\" (QVariant(QString, \"disk full\")))");
    // clear() drops the entries but keeps the signals recorded: finished(), emitted after it
    // without another add(), is recorded, and numbering starts again at 0.
    recorder.clear();
    EXPECT_EQ(recorder.count(), 0);
    Q_EMIT first.finished();
    EXPECT_EQ(recorder.entries().at(0).signal, QMetaMethod::fromSignal(&Job::finished));
}

// Added in each form, and twice: each emission is recorded once.
TEST(KUVSignalRecorder, AddsBySignalTextMethodAndMemberPointerAndRecordsEachOnce)
{
    Job job;
    KUVSignalRecorder recorder;
    // The first three calls name the same signal of the same object in three forms. A repeated
    // add() still returns true but makes no second connection that records, so one progress(1) and
    // one started() give 2 entries, not 4.
    EXPECT_TRUE(recorder.add(&job, SIGNAL(progress(int))));
    EXPECT_TRUE(recorder.add(&job, QMetaMethod::fromSignal(&Job::progress)));
    EXPECT_TRUE(recorder.add(&job, &Job::progress));
    EXPECT_TRUE(recorder.add(&job, &Job::started));
    Q_EMIT job.progress(1);
    Q_EMIT job.started();
    EXPECT_EQ(recorder.count(), 2);
}

namespace {

struct BadAdd
{
    const char *name;
    // A plain function pointer is enough because the lambdas in the table capture nothing; what
    // they need comes in as parameters. The result is that of add(), which must be false in each
    // case.
    bool (*add)(KUVSignalRecorder &recorder, Sender &sender);
    const char *warning;
    friend void PrintTo(const BadAdd &c, std::ostream *os) { *os << c.name; }
};

const BadAdd badAdds[] = {
    {"NullObject",
     [](KUVSignalRecorder &recorder, Sender &) {
         // The cast gives the null pointer a class, so that it fits the member pointer of Job
         // beside it.
         return recorder.add(static_cast<Job *>(nullptr), &Job::started);
     },
     "KUVSignalRecorder: Cannot spy on a null object"},
    {"NoSuchSignal",
     [](KUVSignalRecorder &recorder, Sender &sender) {
         return recorder.add(&sender, SIGNAL(noSuchSignal()));
     },
     "KUVSignalRecorder: No such signal: 'noSuchSignal()'"},
    {"SlotByText",
     [](KUVSignalRecorder &recorder, Sender &sender) {
         // SIGNAL() only turns its argument into marked text and checks nothing at compile time,
         // so a slot's name gets through to add(), which has to find out at run time that it is no
         // signal.
         return recorder.add(&sender, SIGNAL(aSlot()));
     },
     "KUVSignalRecorder: Not a valid signal: 'aSlot()'"},
    {"SlotByMemberPointer",
     [](KUVSignalRecorder &recorder, Sender &sender) {
         // A slot's member pointer compiles as well as a signal's. No method can be looked up from
         // it, so the warning names the class and not the slot.
         return recorder.add(&sender, &Sender::aSlot);
     },
     "KUVSignalRecorder: Not a valid signal: the member pointer names no signal of 'Sender'"},
    {"SignalOfAnotherClass",
     [](KUVSignalRecorder &recorder, Sender &sender) {
         // The method is a real signal, but of a class that Sender does not derive from.
         // Connecting by its index in another class would reach the wrong method or none.
         return recorder.add(&sender, QMetaMethod::fromSignal(&Unrelated::textChanged));
     },
     "KUVSignalRecorder: Not a valid signal: 'textChanged(QString)' belongs to 'Unrelated', "
     "which is not 'Sender' or one of its base classes"},
};

class BadAdds : public ::testing::TestWithParam<BadAdd>
{
};

} // namespace

TEST_P(BadAdds, AreRefusedWithOneWarningAndRecordNothing)
{
    LibraryWarnings warnings;
    Sender sender;
    KUVSignalRecorder recorder;
    EXPECT_FALSE(GetParam().add(recorder, sender));
    EXPECT_EQ(warnings.texts(), QStringList {QString::fromUtf8(GetParam().warning)});
    // A refused add() must leave nothing half connected, so an emission after it may not add an
    // entry.
    Q_EMIT sender.nothingHappened();
    EXPECT_EQ(recorder.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, BadAdds, ::testing::ValuesIn(badAdds), byName);

namespace {

// One case of waitForSequence(): what is emitted before the call and during it (from the
// event loop), the steps, and how the wait must end.
struct SequenceCase
{
    const char *name;
    std::function<void(Job &)> before;
    std::function<void(Job &)> during;
    // A function rather than a ready list, because a step holds the address of its sender and the
    // job exists only once the test body runs.
    std::function<QList<Step>(Job &)> steps;
    Order order;
    // Index of the first entry that may meet a step. It may lie past the end of the record, in
    // which case the entries up to it still have to arrive and are passed over.
    qsizetype from;
    // What waitForSequence() must return.
    bool complete;
    // How the wait ended, which is not the same as success: a sequence that is broken ends as
    // Reached with complete false, because an entry and not the time limit decided it.
    Kind outcome;
    // The progress at the end: the entry that met each step (-1: none), and the one that broke
    // the sequence.
    QList<qsizetype> matched;
    // Index of the entry in the record, not of the step; -1 when nothing broke the sequence.
    qsizetype broken;
    friend void PrintTo(const SequenceCase &c, std::ostream *os) { *os << c.name; }
};

const auto nothing = [](Job &) {};
// Built anew from the job of the running test; the cases that share it differ in order, in start
// index and in what is emitted.
const auto startThenFinish = [](Job &job) {
    return QList<Step> {{&job, &Job::started}, {&job, &Job::finished}};
};

const SequenceCase sequenceCases[] = {
    {"InOrderWithOthersBetween",
     [](Job &job) { Q_EMIT job.started(); },
     [](Job &job) {
         // With started() as #0, these are #1, #2 and #3. progress(50) fails the predicate and
         // InOrder passes over it, so the steps are met by 0, 2 and 3.
         Q_EMIT job.progress(50);
         Q_EMIT job.progress(100);
         Q_EMIT job.finished();
     },
     [](Job &job) {
         return QList<Step> {{&job, &Job::started},
                             {&job, &Job::progress, [](int percent) { return percent == 100; }},
                             {&job, &Job::finished}};
     },
     Order::InOrder,
     0,
     true,
     Kind::Reached,
     {0, 2, 3},
     -1},
    {"InOrderNotInThatOrder",
     [](Job &job) {
         // finished() is #0 and started() is #1. The first step takes #1, and the finished()
         // before it is too early for the second step, so the wait runs to its limit with {1, -1}.
         Q_EMIT job.finished();
         Q_EMIT job.started();
     },
     nothing,
     startThenFinish,
     Order::InOrder,
     0,
     false,
     Kind::TimedOut,
     {1, -1},
     -1},
    {"ExactlyTheSteps",
     nothing,
     [](Job &job) {
         Q_EMIT job.started();
         Q_EMIT job.finished();
     },
     startThenFinish,
     Order::Exactly,
     0,
     true,
     Kind::Reached,
     {0, 1},
     -1},
    {"ExactlyAndAWrongEntryBetween",
     nothing,
     [](Job &job) {
         Q_EMIT job.started();
         // Entry #1 arrives where finished() is due. Under Exactly that decides the matter at
         // once: broken is 1, and the finished() that follows no longer meets its step.
         Q_EMIT job.progress(1);
         Q_EMIT job.finished();
     },
     startThenFinish,
     Order::Exactly,
     0,
     false,
     Kind::Reached,
     {0, -1},
     1},
    {"AnyOrder",
     [](Job &job) { Q_EMIT job.finished(); },
     [](Job &job) {
         // The record is finished() #0, progress(5) #1, started() #2. The matches are listed by
         // step and not by arrival, hence {2, 0, 1}.
         Q_EMIT job.progress(5);
         Q_EMIT job.started();
     },
     [](Job &job) {
         return QList<Step> {{&job, &Job::started}, {&job, &Job::finished}, {&job, &Job::progress}};
     },
     Order::AnyOrder,
     0,
     true,
     Kind::Reached,
     {2, 0, 1},
     -1},
    // The first entry meets both steps, the second only the first: the match must move the first
    // entry over to the second step.
    {"AnyOrderGivesEachStepAnEntryOfItsOwn",
     [](Job &job) { Q_EMIT job.progress(1); },
     [](Job &job) { Q_EMIT job.progress(2); },
     [](Job &job) {
         // Were #0 left with the first step, the second would find nothing, as 2 is not 1, and the
         // wait would time out although a full match exists.
         return QList<Step> {{&job, &Job::progress, [](int percent) { return percent > 0; }},
                             {&job, &Job::progress, [](int percent) { return percent == 1; }}};
     },
     Order::AnyOrder,
     0,
     true,
     Kind::Reached,
     {1, 0},
     -1},
    {"ANeverStepEndsItAtOnce",
     nothing,
     [](Job &job) {
         Q_EMIT job.started();
         Q_EMIT job.failed(QStringLiteral("disk full"));
     },
     [](Job &job) {
         // failed() arrives as #1 while finished() is still missing. The slot of the never step in
         // matched holds the entry that hit it, so 1 there is a failure and equals broken.
         return QList<Step> {
             {&job, &Job::started}, {&job, &Job::finished}, Step::never(&job, &Job::failed)};
     },
     Order::InOrder,
     0,
     false,
     Kind::Reached,
     {0, -1, 1},
     1},
    {"EntriesBeforeFromDoNotCount",
     [](Job &job) {
         // These are #0 and #1. Counting from 1 leaves finished() alone, and in order it cannot be
         // met before started(), so neither step gets an entry.
         Q_EMIT job.started();
         Q_EMIT job.finished();
     },
     nothing,
     startThenFinish,
     Order::InOrder,
     1,
     false,
     Kind::TimedOut,
     {-1, -1},
     -1},
    {"FromPastTheRecordWaitsForWhatComes",
     [](Job &job) { Q_EMIT job.started(); },
     [](Job &job) {
         // The record holds one entry when the wait begins, and counting starts at 2. progress(1)
         // becomes #1 and still does not count; started() and finished() become #2 and #3 and meet
         // the steps.
         Q_EMIT job.progress(1);
         Q_EMIT job.started();
         Q_EMIT job.finished();
     },
     startThenFinish,
     Order::InOrder,
     2,
     true,
     Kind::Reached,
     {2, 3},
     -1},
};

class Sequences : public ::testing::TestWithParam<SequenceCase>
{
};

} // namespace

TEST_P(Sequences, EndAsTheirEntriesAndOrderSay)
{
    const SequenceCase &c = GetParam();
    Job job;
    KUVSignalRecorder recorder;
    // The braces need one common type. started and finished take no arguments and share it;
    // progress and failed take an int and a QString, so they are added on their own.
    for (const auto signal : {&Job::started, &Job::finished})
        recorder.add(&job, signal);
    recorder.add(&job, &Job::progress);
    recorder.add(&job, &Job::failed);
    // Comes after the add() calls, or these emissions would not be recorded and the indexes in the
    // table would shift.
    c.before(job);
    // Runs once the wait turns the event loop, so the wait is already under way when these
    // emissions come. Capturing by reference is fine as the wait ends inside this function.
    QTimer::singleShot(0, &job, [&] { c.during(job); });
    KUVSignalRecorder::Progress progress;
    // A case that must time out spends its whole limit, so it gets a short one. The others get a
    // long limit, so that ending well before it shows that an entry woke the wait.
    const int limitMs = c.outcome == Kind::TimedOut ? 100 : generousLimitMs;
    const auto wait = [&] {
        return recorder.waitForSequence(c.steps(job), limitMs, c.order, c.from, &progress);
    };
    if (c.outcome == Kind::TimedOut)
        expectEndsByItsLimit(limitMs, wait, c.complete);
    else
        expectEndsWellBeforeItsLimit(wait, limitMs, c.complete);
    expectLastOutcome(c.outcome);
    EXPECT_EQ(progress.matched, c.matched);
    EXPECT_EQ(progress.broken, c.broken);
    // This is the index of a step whose sender was destroyed. The job outlives the wait here, so
    // no case may set it.
    EXPECT_EQ(progress.senderGone, -1);
}

INSTANTIATE_TEST_SUITE_P(Table, Sequences, ::testing::ValuesIn(sequenceCases), byName);

TEST_F(TwoJobs, ASequenceCompletesFromWorkerThreads)
{
    WorkerThread starts([this] { Q_EMIT first.started(); });
    WorkerThread finishes([this] {
        for (int percent = 1; percent <= 100; ++percent)
            Q_EMIT second.progress(percent);
        Q_EMIT second.finished();
    });
    starts.startDuringNextLoop();
    finishes.startDuringNextLoop();
    expectEndsWellBeforeItsLimit([&] {
        // Two threads give no fixed order between started() and finished(), so AnyOrder is needed.
        // finished() is the last emission of its thread, so once it is recorded the 100 progress
        // entries before it are in the record too.
        return recorder.waitForSequence({{&first, &Job::started}, {&second, &Job::finished}},
                                        generousLimitMs, Order::AnyOrder);
    });
    EXPECT_TRUE(starts.join());
    EXPECT_TRUE(finishes.join());
    // Each thread's entries keep their order within the one record.
    int last = 0;
    for (const KUVSignalRecorder::Entry &entry : recorder.entries()) {
        // started() of the other thread can land anywhere between these entries, so it is skipped
        // and the percents alone must run 1, 2, 3 up to 100 without a gap.
        if (entry.signal == QMetaMethod::fromSignal(&Job::progress)) {
            EXPECT_EQ(entry.arguments.at(0).toInt(), last + 1);
            last = entry.arguments.at(0).toInt();
        }
    }
    EXPECT_EQ(last, 100);
}

// The sender of a step no entry met is destroyed: the sequence can no longer complete.
TEST(KUVSignalRecorderSequence, EndsAtOnceWhenTheSenderOfAStepStillToComeIsDestroyed)
{
    auto *job = new Job;
    Job other;
    KUVSignalRecorder recorder;
    recorder.add(job, &Job::finished);
    recorder.add(&other, &Job::started);
    // The context object is the other job, which survives, and not the one that the lambda
    // deletes.
    QTimer::singleShot(0, &other, [&] {
        Q_EMIT other.started();
        delete job;
    });
    KUVSignalRecorder::Progress progress;
    expectFailsWellBeforeItsLimit([&] {
        return recorder.waitForSequence({{&other, &Job::started}, {job, &Job::finished}},
                                        generousLimitMs, Order::InOrder, 0, &progress);
    });
    // Counted in steps from 0: started() was met by entry #0, and step 1 is the one that lost its
    // sender.
    EXPECT_EQ(progress.senderGone, 1);
    EXPECT_EQ(progress.matched, (QList<qsizetype> {0, -1}));
}

// A predicate that destroys the recorder ends the wait, which touches it no more.
TEST(KUVSignalRecorderSequence, APredicateThatDestroysTheRecorderEndsTheWait)
{
    Job job;
    auto *recorder = new KUVSignalRecorder;
    recorder->add(&job, &Job::progress);
    // The second emission is there to give the predicate a chance of another call. The count of 1
    // below shows that nothing more is examined after the recorder is gone.
    QTimer::singleShot(0, &job, [&job] {
        Q_EMIT job.progress(1);
        Q_EMIT job.progress(2);
    });
    int calls = 0;
    expectFailsWellBeforeItsLimit([&] {
        return recorder->waitForSequence({{&job, &Job::progress,
                                           [&](int) {
                                               ++calls;
                                               delete recorder;
                                               // False, so that the step stays unmet and the wait
                                               // cannot end by completing. Nothing of the recorder
                                               // may be used after the delete.
                                               return false;
                                           }}},
                                         generousLimitMs);
    });
    EXPECT_EQ(calls, 1);
    expectLastOutcome(Kind::ObjectDestroyed);
}

namespace {

struct Refusal
{
    const char *name;
    // Gets a job whose started() is recorded and a second one that was not added to the recorder
    // at all.
    bool (*call)(KUVSignalRecorder &recorder, Job &job, Job &unrecorded);
    const char *warning;
    friend void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }
};

const Refusal refusals[] = {
    {"NegativeLimit",
     [](KUVSignalRecorder &recorder, Job &job, Job &) {
         return recorder.waitForSequence({{&job, &Job::started}}, -5);
     },
     "KUVSignalRecorder: waitForSequence() refuses a negative time limit (-5 ms)"},
    {"NegativeFirstEntry",
     [](KUVSignalRecorder &recorder, Job &job, Job &) {
         return recorder.waitForSequence({{&job, &Job::started}}, 100, Order::InOrder, -1);
     },
     "KUVSignalRecorder: waitForSequence() refuses a negative entry index (-1)"},
    {"NoSteps",
     [](KUVSignalRecorder &recorder, Job &, Job &) { return recorder.waitForSequence({}, 100); },
     "KUVSignalRecorder: waitForSequence() called with no step to wait for; refused"},
    {"OnlyNeverSteps",
     [](KUVSignalRecorder &recorder, Job &job, Job &) {
         // A never step can only break a sequence, not complete it. With no other kind of step
         // there is nothing to wait for, so this is refused with the same text as an empty list.
         return recorder.waitForSequence({Step::never(&job, &Job::started)}, 100);
     },
     "KUVSignalRecorder: waitForSequence() called with no step to wait for; refused"},
    {"AStepOfAnUnrecordedSignal",
     [](KUVSignalRecorder &recorder, Job &job, Job &) {
         // The first step is valid. One unrecorded signal is enough to refuse the whole call,
         // since that step could not be met.
         return recorder.waitForSequence({{&job, &Job::started}, {&job, &Job::countChanged}}, 100);
     },
     "KUVSignalRecorder: waitForSequence() called with a step for a signal the recorder does not "
     "record (countChanged(int) of Job); refused"},
    {"AStepOfAnUnrecordedSender",
     [](KUVSignalRecorder &recorder, Job &, Job &unrecorded) {
         // started() is recorded, but for the other job: a step must match in sender as well as in
         // signal. For waitForNone() an unrecorded step would otherwise always look like success.
         return recorder.waitForNone({{&unrecorded, &Job::started}}, 100);
     },
     "KUVSignalRecorder: waitForNone() called with a step for a signal the recorder does not "
     "record (started() of Job \"unrecorded\"); refused"},
};

class Refusals : public ::testing::TestWithParam<Refusal>
{
};

} // namespace

TEST_P(Refusals, AreRefusedAtOnceWithOneWarning)
{
    LibraryWarnings warnings;
    Job job;
    Job unrecorded;
    // The warning tells a named sender by its name; the other job has none and appears as plain
    // "Job".
    unrecorded.setObjectName(QStringLiteral("unrecorded"));
    KUVSignalRecorder recorder;
    recorder.add(&job, &Job::started);
    expectFailsWellBeforeItsLimit([&] { return GetParam().call(recorder, job, unrecorded); });
    const QString warning = QString::fromUtf8(GetParam().warning);
    EXPECT_EQ(warnings.texts(), QStringList {warning});
    expectLastOutcome(Kind::Refused, warning);
}

INSTANTIATE_TEST_SUITE_P(Table, Refusals, ::testing::ValuesIn(refusals), byName);

TEST_F(TwoJobs, ASecondWaitFromASlotDuringAWaitIsRefused)
{
    LibraryWarnings warnings;
    // Starts as true, so the check below fails if the slot did not run or the nested call was
    // accepted.
    bool nested = true;
    QTimer::singleShot(0, &first, [&] {
        // started() is not emitted in this test. The nested wait must therefore return at once, or
        // it would hold up the finished() below it that the outer wait needs.
        nested = recorder.waitForSequence({{&first, &Job::started}}, generousLimitMs);
        Q_EMIT first.finished();
    });
    expectEndsWellBeforeItsLimit([&] {
        return recorder.waitForSequence({{&first, &Job::finished}}, generousLimitMs);
    });
    EXPECT_FALSE(nested);
    EXPECT_EQ(warnings.texts(),
              QStringList {QStringLiteral("KUVSignalRecorder: waitForSequence() called while this "
                                          "recorder is already waiting; refused")});
}

TEST_F(TwoJobs, WaitForNoneCountsOnlyWhatArrivesDuringItAndEndsOnTheFirst)
{
    // Recorded before the wait, so it must not end it, although it is one of the failures listed.
    Q_EMIT first.failed(QStringLiteral("before"));
    const QList<Step> failures {{&first, &Job::failed}, {&second, &Job::failed}};
    QTimer::singleShot(0, &first, [this] { Q_EMIT first.progress(1); });
    expectEndsByItsLimit(
        100, [&] { return recorder.waitForNone(failures, 100); }, true);
    // For waitForNone() running out of time is the success: it returns true with the outcome
    // TimedOut.
    expectLastOutcome(Kind::TimedOut);
    QTimer::singleShot(0, &second, [this] { Q_EMIT second.failed(QStringLiteral("now")); });
    expectFailsWellBeforeItsLimit([&] { return recorder.waitForNone(failures, generousLimitMs); });
}

// The helpers' failure texts: what was expected, how far it got, what came instead.
TEST_F(TwoJobs, TheSequenceHelpersSayHowFarTheSequenceGotAndWhatCameInstead)
{
    using KUVUtBaseTests::NoneWithin;
    using KUVUtBaseTests::SequenceWithin;
    // The two entries the texts below refer to. progress(40) is recorded but fails the predicate
    // for 100, so one step of three is met.
    Q_EMIT first.started();
    Q_EMIT first.progress(40);
    const QList<Step> steps {{&first, &Job::started},
                             {&first, &Job::progress, [](int percent) { return percent == 100; }},
                             {&first, &Job::finished}};
    EXPECT_STREQ(
        SequenceWithin(recorder, steps, 50).message(),
        "the sequence of 3 steps (in order) did not complete within 50 ms: 1 of 3 came (started() "
        "of Job \"first\": #0; progress(int) of Job \"first\", matching a predicate: missing; "
        "finished() of Job \"first\": missing); 2 recorded: #0 started() of Job \"first\" (); #1 "
        "progress(int) of Job \"first\" (QVariant(int, 40))");
    // The second step wants another started(), but #1 is progress(40). Both entries are there
    // before the call, so the sequence is broken as soon as it is looked at.
    EXPECT_STREQ(
        SequenceWithin(recorder, {{&first, &Job::started}, {&first, &Job::started}}, 50,
                       Order::Exactly)
            .message(),
        "the sequence of 2 steps (exactly) was broken within 50 ms by #1 progress(int) of Job "
        "\"first\" (QVariant(int, 40)), which is not the next step: 1 of 2 came (started() of "
        "Job \"first\": #0; started() of Job \"first\": missing); 2 recorded: #0 started() of "
        "Job \"first\" (); #1 progress(int) of Job \"first\" (QVariant(int, 40))");
    // Arrives as #2, after the two entries above. The 10000 ms in the text is the value of
    // generousLimitMs.
    QTimer::singleShot(0, &second, [this] { Q_EMIT second.failed(QStringLiteral("disk full")); });
    EXPECT_STREQ(NoneWithin(recorder, {{&second, &Job::failed}}, generousLimitMs).message(),
                 "one of failed(QString) of Job \"second\" came within 10000 ms: #2 "
                 "failed(QString) of Job \"second\" (QVariant(QString, \"disk full\"))");
    // Already met by entry #0. The helper gives a text on success too, so that a negated check can
    // say what happened, and it uses the singular for one step.
    EXPECT_STREQ(SequenceWithin(recorder, {{&first, &Job::started}}, 50).message(),
                 "the sequence of 1 step (in order) came within 50 ms");
}

TEST(PropertyWaits, WakeOnTheNotifySignalAlsoFromAWorkerThread)
{
    Job job;
    WorkerThread worker([&job] {
        for (int count = 1; count <= 5; ++count)
            job.setCount(count);
    });
    worker.startDuringNextLoop();
    QList<QVariant> taken;
    expectEndsWellBeforeItsLimit([&] {
        return KUVSignalRecorder::waitForProperty(&job, "count", 5, generousLimitMs, &taken);
    });
    EXPECT_TRUE(worker.join());
    // The first value is the one read before the worker starts. Those between are not checked:
    // several changes may pass before the waiting thread reads the property again, so it can miss
    // some.
    EXPECT_EQ(taken.constFirst(), QVariant(0));
    EXPECT_EQ(taken.constLast(), QVariant(5));
    // A predicate on the value, satisfied at once.
    EXPECT_TRUE(KUVSignalRecorder::waitForProperty(
        &job, "count", [](const QVariant &count) { return count.toInt() > 4; }, 0));
}

TEST(PropertyWaits, ChecksAPropertyWithoutNotifySignalEveryFewMilliseconds)
{
    Job job;
    QTimer::singleShot(0, &job, [&job] { job.setQuiet(7); }); // nothing signals it
    expectEndsWellBeforeItsLimit(
        [&] { return KUVSignalRecorder::waitForProperty(&job, "quiet", 7, generousLimitMs); });
    // The property must exist before the wait, as an unknown name is refused. Being set at run
    // time and not declared in the class, it has no NOTIFY signal.
    job.setProperty("dynamic", 1);
    // 20 ms is longer than the 10 ms between checks, so the new value has to be found by a later
    // check and not by the first.
    QTimer::singleShot(20, &job, [&job] { job.setProperty("dynamic", 2); });
    expectEndsWellBeforeItsLimit(
        [&] { return KUVSignalRecorder::waitForProperty(&job, "dynamic", 2, generousLimitMs); });
}

TEST(PropertyWaits, TheHelperTellsTheValuesThePropertyTook)
{
    Job job;
    QTimer::singleShot(0, &job, [&job] {
        // Both changes happen in one slot, before the wait reads the value again, so 1 is missing
        // from the text. The nested timer puts 3 into a later turn of the loop, which gives "0,
        // then 2, 3".
        job.setCount(1);
        job.setCount(2);
        QTimer::singleShot(0, &job, [&job] { job.setCount(3); });
    });
    EXPECT_STREQ(KUVUtBaseTests::PropertyBecomesWithin(&job, "count", 5, 100).message(),
                 "count of Job did not become 5 within 100 ms; it was 0, then 2, 3");
    EXPECT_STREQ(KUVUtBaseTests::PropertyBecomesWithin(&job, "quiet", 5, 30).message(),
                 "quiet of Job did not become 5 within 30 ms; it was 0 (checked every 10 ms: the "
                 "property has no NOTIFY signal)");
    // The count is 3 from the wait before, so this holds at once. The text gives the limit, not
    // the time taken.
    EXPECT_STREQ(KUVUtBaseTests::PropertyBecomesWithin(&job, "count", 3, 100).message(),
                 "count of Job became 3 within 100 ms");
}

TEST(PropertyWaits, AnUnknownPropertyOrANullObjectIsRefused)
{
    LibraryWarnings warnings;
    Job job;
    // The name is misspelt on purpose. Waiting for it would run to the limit and look like a
    // property that did not change, so it is refused at once.
    expectFailsWellBeforeItsLimit(
        [&] { return KUVSignalRecorder::waitForProperty(&job, "cont", 5, generousLimitMs); });
    expectFailsWellBeforeItsLimit(
        [&] { return KUVSignalRecorder::waitForProperty(nullptr, "count", 5, generousLimitMs); });
    EXPECT_EQ(warnings.texts(),
              (QStringList {QStringLiteral("KUVSignalRecorder: waitForProperty() called with a "
                                           "property that Job does not have (\"cont\"); refused"),
                            QStringLiteral("KUVSignalRecorder: waitForProperty() called with a "
                                           "null object; refused")}));
}

TEST(PropertyWaits, TheObjectDestroyedDuringTheWaitEndsIt)
{
    // Without a NOTIFY signal and with one.
    for (const char *property : {"quiet", "count"}) {
        // On the heap, because the slot deletes it while the wait still holds the pointer. The
        // wait must notice this both when it checks at intervals and when it relies on the signal.
        auto *job = new Job;
        QTimer::singleShot(0, job, [job] { delete job; });
        expectFailsWellBeforeItsLimit(
            [&] { return KUVSignalRecorder::waitForProperty(job, property, 5, generousLimitMs); });
        expectLastOutcome(Kind::ObjectDestroyed);
    }
}
