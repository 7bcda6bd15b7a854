// SPDX-License-Identifier: MIT
// The old name of the header still works.
#include <KUVUtBaseTests/GTestPrinters.h>

#include "TestSenders.h"
#include "TestSupport.h"

#include <KUVUtBaseTests/GTestHelpers.h>

#include <KUVMessageCapture.h>
#include <QTestEventLoop.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QItemSelectionModel>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringListModel>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>

// Checks, word for word in most cases, what the GoogleTest printers make of Qt values and signal
// spies, and what the KUVUtBaseTests wait helpers return and say. A typical helper test makes a
// Sender and a spy, queues a zero timer, then calls the helper, whose own wait runs the timer's
// slot; so the timer has to be queued before the call, which blocks. Two tables of captureless
// lambdas drive the parametrised tests: one of calls that fail, one of calls whose object is
// deleted while they wait. Printing tests that outlive a model run in a child process and are
// judged by its standard error.
TEST(GTestPrinters, ShowQtValuesReadably)
{
    using ::testing::PrintToString;
    EXPECT_EQ(PrintToString(QStringLiteral("abc")), "\"abc\"");
    // The two-byte UTF-8 sequences come out as they went in: text beyond ASCII is not escaped,
    // unlike the control byte in the byte array below.
    EXPECT_EQ(PrintToString(QString::fromUtf8("\xc3\xa9t\xc3\xa9")), "\"\xc3\xa9t\xc3\xa9\"");
    // The hex escape in the source ends before z, which is no hex digit, so the array holds three
    // bytes. The printer turns the middle one into the four visible characters \x01.
    EXPECT_EQ(PrintToString(QByteArray("a\x01z")), "\"a\\x01z\"");
    EXPECT_EQ(PrintToString(QVariant(7)), "QVariant(int, 7)");
    EXPECT_EQ(PrintToString(QVariant()), "QVariant(Invalid)");
    EXPECT_EQ(PrintToString(QList<QVariant> {7, QStringLiteral("x")}),
              "(QVariant(int, 7), QVariant(QString, \"x\"))");
    // Round brackets enclose one record of arguments and square brackets the list of records, so a
    // record without arguments still shows, as ().
    EXPECT_EQ(PrintToString(QList<QList<QVariant>> {{}, {true}}), "[(), (QVariant(bool, true))]");
    // A failing EXPECT_EQ(spy.GetData(), ...) of a long record: capped as every listing is.
    const QList<QList<QVariant>> record(1000, QList<QVariant> {1});
    const std::string printed = PrintToString(record);
    // Searching backwards from position 0 can match at the very start alone, which makes this a
    // "starts with" test.
    EXPECT_EQ(printed.rfind("[(QVariant(int, 1)), ", 0), 0u);
    // Thirteen entries stay visible and the rest are counted: 1000 - 13 = 987.
    EXPECT_NE(printed.find("(QVariant(int, 1)), ... 987 more ..., (QVariant(int, 1))"),
              std::string::npos);
    // An entry takes 18 characters here, so 13 entries, the note, the separators and the brackets
    // come to 278. Without the cap, 1000 entries would need about 20,000.
    EXPECT_LT(printed.size(), 400u);
}

// An enum that Qt knows prints by its key, alone and in a list as GMock shows it.
TEST(GTestPrinters, ShowQtEnumsByTheirKeys)
{
    using ::testing::PrintToString;
    EXPECT_EQ(PrintToString(Sender::Status::Busy), "Sender::Status::Busy");
    // The braces with inner spaces are GoogleTest's form for containers, in contrast to the round
    // brackets of a QVariant list.
    EXPECT_EQ(PrintToString(QList<Sender::Status> {Sender::Status::Busy}),
              "{ Sender::Status::Busy }");
}

TEST(GTestPrinters, StreamASpyIntoAFailureMessage)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    Q_EMIT sender.valuesChanged(7, QStringLiteral("abc"));
    const std::string expected = "KUVSignalSpy(valuesChanged(int,QString), 1 emission: "
                                 "#0 (QVariant(int, 7), QVariant(QString, \"abc\")))";
    std::ostringstream streamed;
    streamed << spy;
    EXPECT_EQ(streamed.str(), expected);
    // PrintToString() is what GoogleTest calls for a value it compares, so it has to agree with
    // the stream operator.
    EXPECT_EQ(::testing::PrintToString(spy), expected);
    // What the helpers are for: the spy appended to an assertion's message.
    const ::testing::AssertionResult result = ::testing::AssertionFailure() << spy;
    EXPECT_EQ(std::string(result.message()), expected);
    // A passing assertion does not evaluate what is streamed into it. Besides the count, this line
    // therefore checks that the expression compiles.
    EXPECT_TRUE(spy.count() == 1) << spy;
}

namespace {

// A helper's result and message, by the helper's own words.
void expectResult(const ::testing::AssertionResult &result, bool success, const char *message)
{
    // Both checks are non-fatal, so a wrong outcome does not hide the message that explains it.
    EXPECT_EQ(bool(result), success);
    // The std::string makes this a comparison of characters; two plain char pointers would be
    // compared by address.
    EXPECT_EQ(std::string(result.message()), message);
}

} // namespace

TEST(GTestHelpers, EmitsWithinSaysWhatWasRecordedWhenItFails)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    expectResult(KUVUtBaseTests::EmitsWithin(spy, 10), false,
                 "no emission of valuesChanged(int,QString) within 10 ms; none recorded before "
                 "the wait");
    // These two are recorded before the helper is called. EmitsWithin() waits for a new emission,
    // so they do not satisfy it and appear in the message just as context.
    Q_EMIT sender.valuesChanged(0, QStringLiteral("a"));
    Q_EMIT sender.valuesChanged(1, QStringLiteral("b"));
    expectResult(KUVUtBaseTests::EmitsWithin(spy, 10), false,
                 "no emission of valuesChanged(int,QString) within 10 ms; 2 recorded before the "
                 "wait: #0 (QVariant(int, 0), QVariant(QString, \"a\")); "
                 "#1 (QVariant(int, 1), QVariant(QString, \"b\"))");
    // A zero timer fires once an event loop runs, which is inside the helper's wait. Emitting
    // directly here would add a third earlier record and the wait would run out.
    QTimer::singleShot(0, &sender, [&sender] { Q_EMIT sender.valuesChanged(2, QString()); });
    expectResult(KUVUtBaseTests::EmitsWithin(spy, 10000), true,
                 "an emission of valuesChanged(int,QString) within 10000 ms");
}

TEST(GTestHelpers, RecordsWithinCountsEveryEmission)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    expectResult(KUVUtBaseTests::RecordsWithin(spy, 2, 10), false,
                 "0 of 2 emissions of valuesChanged(int,QString) within 10 ms");
    Q_EMIT sender.valuesChanged(0, QStringLiteral("a"));
    expectResult(KUVUtBaseTests::RecordsWithin(spy, 2, 10), false,
                 "1 of 2 emissions of valuesChanged(int,QString) within 10 ms: "
                 "#0 (QVariant(int, 0), QVariant(QString, \"a\"))");
    // RecordsWithin() counts the whole record, not just what arrives during its wait: one emission
    // from above and this one make the 2 of 2. EmitsWithin() in the test above ignores earlier
    // entries.
    QTimer::singleShot(0, &sender, [&sender] { Q_EMIT sender.valuesChanged(1, QString()); });
    expectResult(KUVUtBaseTests::RecordsWithin(spy, 2, 10000), true,
                 "2 of 2 emissions of valuesChanged(int,QString) within 10000 ms");
}

TEST(GTestHelpers, AnInertSpyFailsAtOnceAndSaysSo)
{
    LibraryWarnings capture; // the refusal at construction
    // Without a sender there is nothing to connect to, so the spy stays inert. Both helpers must
    // answer with the same text, which names neither signal nor limit nor count.
    KUVSignalSpy spy(nullptr, &Sender::valuesChanged);
    const char *message
        = "the spy is not attached to any signal (see the warning given when it was made)";
    expectResult(KUVUtBaseTests::EmitsWithin(spy, 10000), false, message);
    expectResult(KUVUtBaseTests::RecordsWithin(spy, 1, 10000), false, message);
}

namespace {

// A helper's call, with the message it gives when it fails.
struct FailingHelper
{
    // Identifies the row in test output, through PrintTo() below.
    const char *name;
    ::testing::AssertionResult (*call)(Sender &sender, KUVSignalSpy &spy, KUVSignalSpy &other,
                                       KUVMessageCapture &capture);
    // Compared in full with the result's message, so a change of wording in a helper has to be
    // made here too.
    const char *message;
    // GoogleTest finds this friend by argument-dependent lookup and prints the row's name;
    // otherwise it would dump the bytes of the struct.
    friend void PrintTo(const FailingHelper &h, std::ostream *os) { *os << h.name; }
};

// One test runs per row. The outer lambdas capture nothing, which lets them convert to the plain
// function pointer in the struct, so the senders' spies and the capture have to come in as
// arguments. Every row must return a failure.
const FailingHelper failingHelpers[] = {
    // Refused: the helper says so, with the library's own warning, never "within -1 ms".
    {"RecordsWithinANegativeLimit",
     [](Sender &, KUVSignalSpy &spy, KUVSignalSpy &, KUVMessageCapture &) {
         return KUVUtBaseTests::RecordsWithin(spy, 1, -1);
     },
     "waiting for 1 emissions of valuesChanged(int,QString) within -1 ms was refused: "
     "KUVSignalSpy: waitForCount() refuses a negative time limit (-1 ms)"},
    {"RecordsWithinANegativeCount",
     [](Sender &, KUVSignalSpy &spy, KUVSignalSpy &, KUVMessageCapture &) {
         // The limit is valid here and the count alone is wrong. Were it not refused, an empty
         // record would already satisfy a count of -1 and the call would pass.
         return KUVUtBaseTests::RecordsWithin(spy, -1, 10);
     },
     "waiting for -1 emissions of valuesChanged(int,QString) within 10 ms was refused: "
     "KUVSignalSpy: waitForCount() refuses a negative count (-1)"},
    {"EmitsWithinAChronoLimit",
     [](Sender &, KUVSignalSpy &spy, KUVSignalSpy &, KUVMessageCapture &) {
         // A limit given as a chrono duration must reach the same refusal, and be worded in the
         // same milliseconds, as a plain number.
         return KUVUtBaseTests::EmitsWithin(spy, std::chrono::milliseconds(-5));
     },
     "waiting for an emission of valuesChanged(int,QString) within -5 ms was refused: "
     "KUVSignalSpy: wait() refuses a negative time limit (-5 ms)"},
    {"NoEmissionWithinRefused",
     [](Sender &, KUVSignalSpy &spy, KUVSignalSpy &, KUVMessageCapture &) {
         return KUVUtBaseTests::NoEmissionWithin(spy, -2);
     },
     "watching for no emission of valuesChanged(int,QString) within -2 ms was refused: "
     "KUVSignalSpy: noEmissionWithin() refuses a negative time limit (-2 ms)"},
    // The waits that had no helper.
    {"AllEmitWithin",
     [](Sender &sender, KUVSignalSpy &spy, KUVSignalSpy &other, KUVMessageCapture &) {
         // Gives the first spy an entry while the other stays empty, so the failure has to tell
         // the two apart: one listed with its record, one with none.
         Q_EMIT sender.valuesChanged(1, QString());
         return KUVUtBaseTests::AllEmitWithin({&spy, &other}, 10);
     },
     "not every spy recorded an emission within 10 ms: valuesChanged(int,QString) recorded 1: "
     "#0 (QVariant(int, 1), QVariant(QString, \"\")); nothingHappened() recorded none"},
    {"AnyEmitsWithin",
     [](Sender &, KUVSignalSpy &spy, KUVSignalSpy &other, KUVMessageCapture &) {
         return KUVUtBaseTests::AnyEmitsWithin({&spy, &other}, std::chrono::milliseconds(10));
     },
     "no spy recorded an emission within 10 ms: valuesChanged(int,QString) recorded none; "
     "nothingHappened() recorded none"},
    {"HoldsWithin",
     [](Sender &, KUVSignalSpy &, KUVSignalSpy &, KUVMessageCapture &) {
         // The condition cannot become true, so the wait runs to its limit. The text passed beside
         // it is all the message can say about a condition that is mere code.
         return KUVUtBaseTests::HoldsWithin([] { return false; }, "five rows", 10);
     },
     "\"five rows\" did not hold within 10 ms"},
    {"LogsWithin",
     [](Sender &, KUVSignalSpy &, KUVSignalSpy &, KUVMessageCapture &capture) {
         // Logged before the call, and a near miss for the anchored pattern. The listing of what
         // was logged is what lets a reader of the failure see how close it came.
         qDebug("connecting");
         return KUVUtBaseTests::LogsWithin(capture,
                                           QRegularExpression(QStringLiteral("^connected$")), 10);
     },
     "no message matching \"^connected$\" within 10 ms; 1 logged: debug \"connecting\""},
    {"ExitsWithin",
     [](Sender &, KUVSignalSpy &, KUVSignalSpy &, KUVMessageCapture &) {
         // Nobody calls exitLoop(), so the time limit ends the loop, and that counts as a failure.
         QTestEventLoop loop;
         return KUVUtBaseTests::ExitsWithin(loop, 10);
     },
     "the loop was not left within 10 ms: its limit ended it"},
    {"LogsWithinAnInvalidPattern",
     [](Sender &, KUVSignalSpy &, KUVSignalSpy &, KUVMessageCapture &capture) {
         // The parenthesis is left open, so the expression is invalid and cannot match. The helper
         // must pass on the refusal with the regular expression's own error text instead of
         // reporting a time-out.
         return KUVUtBaseTests::LogsWithin(capture,
                                           QRegularExpression(QStringLiteral("connect(ed")), 100);
     },
     "waiting for a message matching \"connect(ed\" within 100 ms was refused: "
     "KUVMessageCapture: waitForMessage() called with an invalid pattern \"connect(ed\" "
     "(missing closing parenthesis); refused"},
    // A nested ExitsWithin() on the loop that runs is refused, and the running loop goes on.
    {"ExitsWithinNested",
     [](Sender &, KUVSignalSpy &, KUVSignalSpy &, KUVMessageCapture &) {
         QTestEventLoop loop;
         ::testing::AssertionResult nested = ::testing::AssertionSuccess();
         // Runs inside the outer ExitsWithin() below. The nested call is refused while the loop
         // runs, and exitLoop() then ends the outer one. The nested result starts as a success, so
         // the row fails if this slot does not run.
         QTimer::singleShot(0, &loop, [&] {
             nested = KUVUtBaseTests::ExitsWithin(loop, 50);
             loop.exitLoop();
         });
         // Passes only if the refused nested call left the running loop alone, so that the later
         // exitLoop() is what ended it.
         EXPECT_TRUE(KUVUtBaseTests::ExitsWithin(loop, generousLimitMs));
         return nested;
     },
     "the loop of 50 ms was refused: QTestEventLoop: enterLoopMSecs() called while this object "
     "already runs a loop; refused"},
    // What a slot emitted after clearing the spy is what came during the watch.
    {"NoEmissionWithinAfterAClear",
     [](Sender &sender, KUVSignalSpy &spy, KUVSignalSpy &, KUVMessageCapture &) {
         Q_EMIT sender.valuesChanged(1, QString());
         Q_EMIT sender.valuesChanged(2, QString());
         // Two entries exist when the watch begins, and after clear() and one emission there is
         // one. Comparing the count with the 2 at the start would find nothing new, yet the helper
         // must report the entry, which is now number 0.
         QTimer::singleShot(0, &sender, [&] {
             spy.clear();
             Q_EMIT sender.valuesChanged(5, QStringLiteral("x"));
         });
         return KUVUtBaseTests::NoEmissionWithin(spy, generousLimitMs);
     },
     "an emission of valuesChanged(int,QString) within 10000 ms: "
     "#0 (QVariant(int, 5), QVariant(QString, \"x\"))"},
    // A refusal during the wait, of a nested wait of the same spy or of another spy's, is not
    // the helper's own: its own wait ran to its limit.
    {"EmitsWithinAroundANestedRefusal",
     [](Sender &sender, KUVSignalSpy &spy, KUVSignalSpy &other, KUVMessageCapture &) {
         // Both calls are refused and warn while EmitsWithin() waits: the first because this spy
         // is already waiting, the second because of its negative limit. Neither warning may end
         // up in the outer helper's message, which must describe a plain time-out after 100 ms.
         QTimer::singleShot(0, &sender, [&] {
             spy.wait(10);
             other.wait(-1);
         });
         return KUVUtBaseTests::EmitsWithin(spy, 100);
     },
     "no emission of valuesChanged(int,QString) within 100 ms; none recorded before the wait"},
};

// Empty because the test body makes its own objects; it exists to bind the parameter type for
// TEST_P.
class FailingHelpers : public ::testing::TestWithParam<FailingHelper>
{
};

} // namespace

TEST_P(FailingHelpers, SayWhatWasAwaitedAndWhatHappenedInstead)
{
    // The two spies watch different senders, so a row can make one record without touching the
    // other.
    Sender sender;
    Sender otherSender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    KUVSignalSpy other(&otherSender, &Sender::nothingHappened);
    LibraryWarnings capture; // the refusals
    const ::testing::AssertionResult result = GetParam().call(sender, spy, other, capture);
    EXPECT_FALSE(result);
    EXPECT_EQ(std::string(result.message()), GetParam().message);
}

// GoogleTest requires the generated test names to be unique and made of letters, digits and
// underscores; a new row's name should keep to that.
INSTANTIATE_TEST_SUITE_P(Table, FailingHelpers, ::testing::ValuesIn(failingHelpers), byName);

namespace {

// A helper whose object a slot destroys during the helper's own wait.
struct DestroyedDuringAHelper
{
    // Unlike the rows above, these get just a sender: the object that is to die is made on the
    // heap inside the call.
    const char *name;
    ::testing::AssertionResult (*call)(Sender &sender);
    const char *message;
    friend void PrintTo(const DestroyedDuringAHelper &h, std::ostream *os) { *os << h.name; }
};

// Deletes @p object from a slot as soon as this thread's events run: during the next wait.
template <typename Object> Object *deletedDuringTheNextWait(Object *object)
{
    // The object must come from new and have no other owner, as the slot deletes it. The
    // application serves as the timer's context, so the template asks nothing of the object's type
    // but that it can be deleted. If no event loop runs afterwards, the object is not freed.
    QTimer::singleShot(0, QCoreApplication::instance(), [object] { delete object; });
    return object;
}

// The reference dangles once the next wait has run, so use it for a single helper call and not
// after it. Nothing emits nothingHappened() in these rows, which leaves the deletion as the event
// that ends the wait.
KUVSignalSpy &spyDeletedDuringTheNextWait(Sender &sender)
{
    return *deletedDuringTheNextWait(new KUVSignalSpy(&sender, &Sender::nothingHappened));
}

// The messages name the signal or the pattern although the object is gone by the time they are
// needed, so a helper has to fetch such details before it starts to wait.
const DestroyedDuringAHelper destroyedDuringAHelper[] = {
    {"EmitsWithin",
     [](Sender &sender) {
         return KUVUtBaseTests::EmitsWithin(spyDeletedDuringTheNextWait(sender), generousLimitMs);
     },
     "waiting for an emission of nothingHappened() within 10000 ms ended: the spy was destroyed "
     "during the wait"},
    {"RecordsWithin",
     [](Sender &sender) {
         return KUVUtBaseTests::RecordsWithin(spyDeletedDuringTheNextWait(sender), 2,
                                              generousLimitMs);
     },
     "waiting for 2 emissions of nothingHappened() within 10000 ms ended: the spy was destroyed "
     "during the wait"},
    {"MatchesWithin",
     [](Sender &sender) {
         // The predicate would accept any entry, but none arrives: a failure here comes from the
         // deletion and not from a mismatch.
         return KUVUtBaseTests::MatchesWithin(
             spyDeletedDuringTheNextWait(sender), [](const QList<QVariant> &) { return true; },
             generousLimitMs);
     },
     "waiting for a matching emission of nothingHappened() within 10000 ms ended: the spy was "
     "destroyed during the wait"},
    {"NoEmissionWithin",
     [](Sender &sender) {
         // No emission came, yet this is a failure: the watch was cut short, so it cannot vouch
         // for the whole period.
         return KUVUtBaseTests::NoEmissionWithin(spyDeletedDuringTheNextWait(sender),
                                                 generousLimitMs);
     },
     "watching for no emission of nothingHappened() within 10000 ms ended: the spy was "
     "destroyed during the wait"},
    {"AllEmitWithin",
     [](Sender &sender) {
         // One spy survives and one dies, and the death of one is enough to end the wait for both.
         // The message then lists no records, unlike the ordinary failure of this helper.
         KUVSignalSpy kept(&sender, &Sender::valuesChanged);
         return KUVUtBaseTests::AllEmitWithin({&kept, &spyDeletedDuringTheNextWait(sender)},
                                              generousLimitMs);
     },
     "waitForAll() within 10000 ms ended: one of the spies was destroyed during the wait"},
    {"LogsWithin",
     [](Sender &) {
         return KUVUtBaseTests::LogsWithin(*deletedDuringTheNextWait(new KUVMessageCapture),
                                           QRegularExpression(QStringLiteral("ready")),
                                           generousLimitMs);
     },
     "waiting for a message matching \"ready\" within 10000 ms ended: the capture was "
     "destroyed during the wait"},
    {"ExitsWithin",
     [](Sender &) {
         return KUVUtBaseTests::ExitsWithin(*deletedDuringTheNextWait(new QTestEventLoop),
                                            generousLimitMs);
     },
     "the loop of 10000 ms ended: the loop was destroyed during the wait"},
};

class ObjectDestroyedDuringAHelper : public ::testing::TestWithParam<DestroyedDuringAHelper>
{
};

} // namespace

// The classes let a slot destroy the object that waits; the helper then touches it no more
// (AddressSanitizer and memcheck see to that) and says what happened, at once.
TEST_P(ObjectDestroyedDuringAHelper, FailsAtOnceAndSaysSo)
{
    Sender sender;
    const Backstop backstop;
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    // The lambda hands the timing check a plain bool and keeps the full result outside, so that
    // the message can be compared afterwards.
    expectFailsWellBeforeItsLimit([&] {
        result = GetParam().call(sender);
        return bool(result);
    });
    EXPECT_EQ(std::string(result.message()), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Table, ObjectDestroyedDuringAHelper,
                         ::testing::ValuesIn(destroyedDuringAHelper), byName);

namespace {

// Keeps the handler that the test replaces, so that it can be put back at the end.
QtMessageHandler &handlerBefore()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

// A Qt message handler is a plain function and cannot capture, so the recorded texts live in a
// static that both the handler and the test can reach.
QStringList &reachedTheHandlerBefore()
{
    static QStringList texts;
    return texts;
}

// Stands for the strict mode: the handler in force before the helper runs.
void recordingHandler(QtMsgType, const QMessageLogContext &, const QString &text)
{
    reachedTheHandlerBefore().append(text);
}

} // namespace

// Code under test that installs a handler of its own during the wait and later puts back the
// one it found: that must be the handler in force before the helper, so that every warning
// after it still reaches the strict mode.
TEST(GTestHelpers, AHandlerPutBackAfterTheWaitIsTheOneInForceBefore)
{
    handlerBefore() = qInstallMessageHandler(&recordingHandler);
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::nothingHappened);
    QtMessageHandler found = nullptr;
    // The slot runs during the helper's wait, and the handler it finds is whatever is installed at
    // that moment. Were that one belonging to the helper, putting it back later would cut
    // recordingHandler off. The emission then ends the wait.
    QTimer::singleShot(0, &sender, [&] {
        found
            = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        Q_EMIT sender.nothingHappened();
    });
    EXPECT_TRUE(KUVUtBaseTests::EmitsWithin(spy, generousLimitMs));
    // Acts as the code under test does when it cleans up, after the helper has returned. The
    // warning that follows shows which handler is really in force.
    qInstallMessageHandler(found);
    qWarning("after the wait");
    // Restores the original handler before the check, so a failing check leaves no test handler
    // behind. The list must hold exactly the one warning.
    qInstallMessageHandler(handlerBefore());
    EXPECT_EQ(reachedTheHandlerBefore(), QStringList {QStringLiteral("after the wait")});
}

// The refusal is the helper's own even when a capture inside it took the warning.
TEST(GTestHelpers, ARefusalTakenByAnInnerCaptureIsStillARefusal)
{
    KUVMessageCapture capture;
    ::testing::AssertionResult nested = ::testing::AssertionSuccess();
    // Runs while the outer LogsWithin() waits on the same capture, which is why the nested call is
    // refused. The warning goes to the inner capture, so the helper cannot count on finding it in
    // its own.
    QTimer::singleShot(0, [&] {
        {
            const KUVMessageCapture takesAll(KUVMessageCapture::TakeAll);
            nested = KUVUtBaseTests::LogsWithin(
                capture, QRegularExpression(QStringLiteral("ready")), generousLimitMs);
        }
        // Logged after the inner block has closed: the capture that takes everything is gone by
        // then, so this text reaches the outer one and ends its wait.
        qInfo("done");
    });
    EXPECT_TRUE(KUVUtBaseTests::LogsWithin(capture, QRegularExpression(QStringLiteral("^done$")),
                                           generousLimitMs));
    EXPECT_FALSE(nested);
    EXPECT_STREQ(nested.message(),
                 "waiting for a message matching \"ready\" within 10000 ms was refused: "
                 "KUVMessageCapture: waitForMessage() called while this capture is already "
                 "waiting; refused");
}

// QCoreApplication::exit() ended the loop, not exitLoop(): no success.
TEST(GTestHelpers, ExitsWithinSaysWhenTheApplicationEndedTheLoop)
{
    QTestEventLoop loop;
    // The slot ends the loop through the application, so neither exitLoop() nor the limit is the
    // cause, and the message must say so.
    QTimer::singleShot(0, &loop, [] { QCoreApplication::exit(); });
    expectResult(KUVUtBaseTests::ExitsWithin(loop, generousLimitMs), false,
                 "the loop of 10000 ms ended before its limit: the event loop was ended from "
                 "outside (QCoreApplication::exit())");
    // Until the application's own loop runs again, every loop would be refused.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    // The quit is queued first because exec() would not return without it.
    QCoreApplication::exec();
}

TEST(GTestHelpers, TheNewHelpersSucceedWhenTheWaitDoes)
{
    using namespace std::chrono_literals;
    Sender sender;
    Sender otherSender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    KUVSignalSpy other(&otherSender, &Sender::nothingHappened);
    QTimer::singleShot(0, &sender, [&sender] { Q_EMIT sender.valuesChanged(1, QString()); });
    // The 10s are a chrono duration and show up in the message as 10000 ms. One spy with an entry
    // is enough, and the success message says which one had it.
    const ::testing::AssertionResult any = KUVUtBaseTests::AnyEmitsWithin({&spy, &other}, 10s);
    EXPECT_TRUE(any);
    EXPECT_STREQ(any.message(),
                 "a spy recorded within 10000 ms: valuesChanged(int,QString) "
                 "recorded 1, nothingHappened() recorded none");
    QTimer::singleShot(0, &otherSender, &Sender::nothingHappened);
    // Only the second spy's signal is emitted during this wait. The first one's entry dates from
    // the wait before, so this passes because earlier records count.
    EXPECT_TRUE(KUVUtBaseTests::AllEmitWithin({&spy, &other}, 10s));
    int rows = 0;
    // Changes a plain variable without any signal, so HoldsWithin() has to evaluate its condition
    // again while it waits.
    QTimer::singleShot(0, &sender, [&rows] { rows = 5; });
    EXPECT_TRUE(KUVUtBaseTests::HoldsWithin([&rows] { return rows == 5; }, "five rows", 10s));
    KUVMessageCapture capture;
    QTimer::singleShot(0, &sender, [] { qInfo("connected"); });
    EXPECT_TRUE(KUVUtBaseTests::LogsWithin(capture,
                                           QRegularExpression(QStringLiteral("^connected$")), 10s));
    QTestEventLoop loop;
    QTimer::singleShot(0, &loop, &QTestEventLoop::exitLoop);
    EXPECT_TRUE(KUVUtBaseTests::ExitsWithin(loop, 10s));
}

// 1000 emissions, and 1001 awaited: the first ten, the last three and how many between, one a
// line, instead of one line of 26,000 characters.
TEST(GTestHelpers, ALongRecordIsListedShort)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    for (int i = 0; i < 1000; ++i)
        Q_EMIT sender.valuesChanged(i, QString());
    // With a limit of 0 the record is judged as it stands, and 1000 of 1001 is a failure that
    // lists it. The text is copied within the statement because message() points into the
    // temporary result, which ends with it.
    const std::string message = KUVUtBaseTests::RecordsWithin(spy, 1001, 0).message();
    // One line break precedes each listed line: ten first entries, the note and three last ones
    // make 14.
    EXPECT_EQ(std::count(message.cbegin(), message.cend(), '\n'), 14) << message;
    EXPECT_NE(message.find("\n  #9 (QVariant(int, 9)"), std::string::npos);
    // The last three of 1000 entries are numbers 997 to 999, and 1000 - 10 - 3 leaves 987
    // unlisted.
    EXPECT_NE(message.find("\n  ... 987 more ...\n  #997 (QVariant(int, 997)"), std::string::npos);
    EXPECT_EQ(message.find("#10 "), std::string::npos);
    EXPECT_LT(message.size(), 1500u);
}

// Qt's QDebug output of a model index reads its model; by the time a test fails the model may
// be gone. Run in a child process, so that a crash fails this test alone.
TEST(GTestPrintersDeathTest, AModelIndexPrintsWithoutItsModel)
{
    // In this style GoogleTest starts the test program anew for the child instead of merely
    // forking, which suits a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child changes row 1, which records one dataChanged with two indexes, and deletes the
    // model before printing. Asking for 2 emissions forces a failure text. The parent needs exit
    // code 0 and a match in standard error; the pattern stops at the opening of the role list, so
    // the roles are not checked.
    EXPECT_EXIT(
        {
            const Backstop backstop;
            auto *model = new QStringListModel({QStringLiteral("a"), QStringLiteral("b")});
            KUVSignalSpy spy(model, &QAbstractItemModel::dataChanged);
            model->setData(model->index(1, 0), QStringLiteral("c"));
            delete model; // the code under test replaced it
            std::fprintf(stderr, "%s\n", KUVUtBaseTests::RecordsWithin(spy, 2, 0).message());
            std::fprintf(stderr, "%s\n", ::testing::PrintToString(spy).c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "1 of 2 emissions of dataChanged\\(QModelIndex,QModelIndex,QList<int>\\) within 0 ms: "
        "#0 \\(QVariant\\(QModelIndex, QModelIndex\\(row 1, column 0, id 0\\)\\), "
        "QVariant\\(QModelIndex, QModelIndex\\(row 1, column 0, id 0\\)\\), "
        "QVariant\\(QList<int>, ");
}

// The same for model indexes held in a list or a map, at any depth.
TEST(GTestPrintersDeathTest, ModelIndexesInsideListsPrintWithoutTheirModel)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Two shapes are recorded: a typed list of indexes, and a variant list whose second element is
    // a map holding an index. The printer has to descend through both after the model is deleted,
    // using the row, column and id kept in the index itself.
    EXPECT_EXIT(
        {
            auto *model = new QStringListModel({QStringLiteral("a"), QStringLiteral("b")});
            Sender sender;
            KUVSignalSpy spy(&sender, &Sender::variantChanged);
            const QModelIndex index = model->index(1, 0);
            Q_EMIT sender.variantChanged(QVariant::fromValue(QModelIndexList {index}));
            Q_EMIT sender.variantChanged(
                QVariantList {1, QVariantMap {{QStringLiteral("at"), QVariant::fromValue(index)}}});
            delete model;
            std::fprintf(stderr, "%s\n", ::testing::PrintToString(spy).c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "#0 \\(QVariant\\(QList<QModelIndex>, \\(QModelIndex\\(row 1, column 0, id 0\\)\\)\\)\\); "
        "#1 \\(QVariant\\(QVariantList, \\(QVariant\\(int, 1\\), QVariant\\(QVariantMap, "
        "\\(\"at\": QVariant\\(QModelIndex, QModelIndex\\(row 1, column 0, id "
        "0\\)\\)\\)\\)\\)\\)\\)");
}

TEST(GTestPrinters, ModelIndexesAndSelectionsFromTheirOwnFields)
{
    using ::testing::PrintToString;
    QStringListModel model({QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_EQ(PrintToString(QVariant::fromValue(QModelIndex())),
              "QVariant(QModelIndex, QModelIndex(invalid))");
    EXPECT_EQ(PrintToString(QVariant::fromValue(QPersistentModelIndex(model.index(1, 0)))),
              "QVariant(QPersistentModelIndex, QPersistentModelIndex(row 1, column 0, id 0))");
    // The two corners span rows 0 to 1 of column 0, a single range, which prints as rows 0-1
    // columns 0-0.
    const QItemSelection selection(model.index(0, 0), model.index(1, 0));
    EXPECT_EQ(PrintToString(QVariant::fromValue(selection)),
              "QVariant(QItemSelection, QItemSelection(rows 0-1 columns 0-0))");
}

TEST(GTestHelpers, MatchesWithinAndNoEmissionWithinSayWhatWasRecorded)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    Q_EMIT sender.valuesChanged(1, QStringLiteral("a"));
    // value(0) gives an empty QVariant for an entry without arguments; that converts to 0, so such
    // an entry is no match rather than an access out of range.
    const auto isTwo = [](const QList<QVariant> &e) { return e.value(0).toInt() == 2; };
    ::testing::AssertionResult result = KUVUtBaseTests::MatchesWithin(spy, isTwo, 10);
    EXPECT_FALSE(result);
    EXPECT_STREQ(result.message(),
                 "no matching emission of valuesChanged(int,QString) within 10 "
                 "ms; 1 recorded: #0 (QVariant(int, 1), QVariant(QString, \"a\"))");
    QTimer::singleShot(0, &sender, [&sender] { Q_EMIT sender.valuesChanged(2, QString()); });
    // Lists just the entry that came during the watch, under its number in the whole record: #1,
    // because the first emission is #0.
    result = KUVUtBaseTests::NoEmissionWithin(spy, generousLimitMs);
    EXPECT_FALSE(result);
    EXPECT_STREQ(result.message(),
                 "an emission of valuesChanged(int,QString) within 10000 ms: "
                 "#1 (QVariant(int, 2), QVariant(QString, \"\"))");
    // A limit of 0 suffices since the matching entry is already recorded: MatchesWithin() looks at
    // earlier entries, whereas NoEmissionWithin() on the next line disregards them.
    EXPECT_TRUE(KUVUtBaseTests::MatchesWithin(spy, isTwo, 0));
    EXPECT_TRUE(KUVUtBaseTests::NoEmissionWithin(spy, 10));
}

// Up to three entries or messages on one line, four and more one a line.
TEST(GTestHelpers, ListingsGoOneALineFromFourItems)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::nothingHappened);
    for (int i = 0; i < 3; ++i)
        Q_EMIT sender.nothingHappened();
    expectResult(KUVUtBaseTests::RecordsWithin(spy, 5, 0), false,
                 "3 of 5 emissions of nothingHappened() within 0 ms: #0 (); #1 (); #2 ()");
    // The fourth entry tips the listing over to one item a line. The space between the colon and
    // the first line break is part of the expected text.
    Q_EMIT sender.nothingHappened();
    expectResult(KUVUtBaseTests::RecordsWithin(spy, 5, 0), false,
                 "4 of 5 emissions of nothingHappened() within 0 ms: \n  #0 ()\n  #1 ()\n  #2 ()"
                 "\n  #3 ()");
    KUVMessageCapture capture;
    for (const char *text : {"a", "b", "c"})
        qInfo("%s", text);
    const QRegularExpression never(QStringLiteral("never"));
    expectResult(KUVUtBaseTests::LogsWithin(capture, never, 0), false,
                 "no message matching \"never\" within 0 ms; 3 logged: info \"a\"; info \"b\"; "
                 "info \"c\"");
    qInfo("d");
    // Exactly four messages are counted, so the failed call before added none of its own to the
    // capture.
    expectResult(KUVUtBaseTests::LogsWithin(capture, never, 0), false,
                 "no message matching \"never\" within 0 ms; 4 logged: \n  info \"a\"\n  info "
                 "\"b\"\n  info \"c\"\n  info \"d\"");
}

// A count past the range of an int is not wrapped into a small one that one emission meets.
TEST(GTestHelpers, RecordsWithinACountPastAnInt)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::nothingHappened);
    Q_EMIT sender.nothingHappened();
    // 4294967297 is 2^32 + 1, whose low 32 bits are 1. Narrowed to an int it could be met by the
    // one recorded emission; the helper must fail and print the full number.
    expectResult(KUVUtBaseTests::RecordsWithin(spy, (qsizetype(1) << 32) + 1, 50), false,
                 "1 of 4294967297 emissions of nothingHappened() within 50 ms: #0 ()");
}

// A refusal that is not the helper's wait's own: one the capture recorded before, one that
// another thread warned during the wait. Each helper reports its own wait's end.
TEST(GTestHelpers, AnotherWaitsRefusalIsNotTheHelpersOwn)
{
    LibraryWarnings capture;
    // Refused for its negative limit, which leaves one warning in the capture before the helper is
    // called.
    EXPECT_FALSE(capture.waitForMessage(QRegularExpression(QStringLiteral("x")), -1));
    // The old refusal must show up as an ordinary logged message, while the helper reports its own
    // end: 10 ms passed without a match.
    expectResult(
        KUVUtBaseTests::LogsWithin(capture, QRegularExpression(QStringLiteral("ready")), 10), false,
        "no message matching \"ready\" within 10 ms; 1 logged: warning "
        "\"KUVMessageCapture: waitForMessage() refuses a negative time limit (-1 ms)\"");
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::nothingHappened);
    // The negative limit makes this call refuse and warn from the worker's thread while
    // EmitsWithin() waits on the same spy. The helper must still report its own time-out.
    WorkerThread worker([&spy] { spy.wait(-1); });
    worker.startDuringNextLoop();
    expectResult(KUVUtBaseTests::EmitsWithin(spy, 100), false,
                 "no emission of nothingHappened() within 100 ms; none recorded before the wait");
    EXPECT_TRUE(worker.join());
}

// A value of 10 MB in a listing: a few hundred characters of it and its length, in a failure
// text that stays small; the same for a message.
TEST(GTestHelpers, ALongValueIsListedShort)
{
    const QString huge(10 * 1024 * 1024, QLatin1Char('x'));
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    Q_EMIT sender.valuesChanged(1, huge);
    const std::string recorded = KUVUtBaseTests::RecordsWithin(spy, 2, 0).message();
    EXPECT_LT(recorded.size(), 64u * 1024u);
    // The length is 10 * 1024 * 1024 = 10485760. The second closing bracket ends the QVariant, so
    // the note has to stand inside it. On failure just the size is shown, to keep an uncut text
    // out of the output.
    EXPECT_NE(recorded.find("xxx... (10485760 characters))"), std::string::npos) << recorded.size();
    KUVMessageCapture capture(KUVMessageCapture::TakeAll); // not to standard error
    qInfo("%s", qPrintable(huge));
    const std::string logged
        = KUVUtBaseTests::LogsWithin(capture, QRegularExpression(QStringLiteral("^never$")), 0)
              .message();
    EXPECT_LT(logged.size(), 64u * 1024u);
    // In a logged message the shortened text sits between quotes, so here a quote follows the note
    // where the listing above has a bracket.
    EXPECT_NE(logged.find("xxx... (10485760 characters)\""), std::string::npos) << logged.size();
}
