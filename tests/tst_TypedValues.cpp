// SPDX-License-Identifier: MIT
// Reading recorded values back as the types a test means: argumentsAt(), values(), typed
// predicates, and clear() during the waits that read the record.
#include "TestSenders.h"
#include "TestSupport.h"

#include <KUVMessageCapture.h>
#include <KUVSignalSpy.h>
#include <KUVUtBaseTests/GTestHelpers.h>

#include <QtCore/QMetaMethod>
#include <QtCore/QStringListModel>
#include <QtCore/QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <tuple>

using Status = Sender::Status;

namespace {

// One conversion: what is recorded, what is asked for, and the warning it gives, if any.
struct Conversion
{
    const char *name;
    // Emits, reads back and checks the values read.
    void (*check)(Sender &sender, KUVSignalSpy &values, KUVSignalSpy &status);
    const char *warning; // empty: none
    // googletest finds this friend by argument-dependent lookup when it prints a parameter.
    // Without it, a failing row would be shown as the raw bytes of its pointers.
    friend void PrintTo(const Conversion &c, std::ostream *os) { *os << c.name; }
};

// The lambdas capture nothing, so they convert to the plain function pointers in Conversion. The
// number passed to argumentsAt() picks an entry, while the one passed to values() picks an
// argument across the entries, the first argument when left out.
const Conversion conversions[] = {
    {"ExactTypes",
     [](Sender &sender, KUVSignalSpy &values, KUVSignalSpy &) {
         Q_EMIT sender.valuesChanged(7, QStringLiteral("seven"));
         // The extra parentheses keep the comma between the template arguments from splitting the
         // macro's arguments.
         EXPECT_EQ((values.argumentsAt<int, QString>(0)),
                   std::make_tuple(7, QStringLiteral("seven")));
         EXPECT_EQ(values.values<QString>(1), QList<QString> {QStringLiteral("seven")});
     },
     ""},
    {"FewerTypesThanArguments",
     [](Sender &sender, KUVSignalSpy &values, KUVSignalSpy &) {
         Q_EMIT sender.valuesChanged(7, QStringLiteral("seven"));
         // The types asked for may stop short of the signal's arguments: naming one type gives a
         // one-element tuple, and the unread string causes no warning.
         EXPECT_EQ(values.argumentsAt<int>(0), std::make_tuple(7));
     },
     ""},
    {"AsQVariant",
     [](Sender &sender, KUVSignalSpy &values, KUVSignalSpy &) {
         Q_EMIT sender.valuesChanged(7, QString());
         EXPECT_EQ(std::get<0>(values.argumentsAt<QVariant>(0)), QVariant(7));
     },
     ""},
    {"EnumAsItself",
     [](Sender &sender, KUVSignalSpy &, KUVSignalSpy &status) {
         Q_EMIT sender.statusChanged(Status::Busy, 5, 80);
         EXPECT_EQ(status.values<Status>(), QList<Status> {Status::Busy});
     },
     ""},
    {"EnumToInteger",
     [](Sender &sender, KUVSignalSpy &, KUVSignalSpy &status) {
         Q_EMIT sender.statusChanged(Status::Done, 5, 80);
         // Status::Done has the value 2, so the enum comes back as its underlying number.
         EXPECT_EQ(status.values<int>(), QList<int> {2});
     },
     ""},
    {"IntegerToEnum",
     [](Sender &sender, KUVSignalSpy &values, KUVSignalSpy &) {
         Q_EMIT sender.valuesChanged(1, QString());
         EXPECT_EQ(values.values<Status>(), QList<Status> {Status::Busy});
     },
     ""},
    {"LosslessNumbers",
     [](Sender &sender, KUVSignalSpy &values, KUVSignalSpy &status) {
         Q_EMIT sender.valuesChanged(-3, QString());
         Q_EMIT sender.statusChanged(Status::Idle, 5, 65535);
         // These conversions lose nothing: -3 is exact as a qint64 and as a double, and 65535, the
         // largest value of a 16-bit unsigned short, fits in an int.
         EXPECT_EQ(values.values<qint64>(), QList<qint64> {-3});
         EXPECT_EQ(values.values<double>(), QList<double> {-3.0});
         EXPECT_EQ(status.values<int>(2), QList<int> {65535});
     },
     ""},
    {"StringToInteger",
     [](Sender &sender, KUVSignalSpy &values, KUVSignalSpy &) {
         Q_EMIT sender.valuesChanged(7, QStringLiteral("12"));
         EXPECT_EQ(values.argumentsAt<int>(0), std::make_tuple(7)); // no warning
         // The text "12" is not parsed as a number. One argument that cannot be given resets the
         // whole tuple, so the first element is 0 here although the line above read it as 7.
         EXPECT_EQ((values.argumentsAt<int, int>(0)), std::make_tuple(0, 0));
     },
     "KUVSignalSpy: argumentsAt() cannot give argument 1 of entry 0 as 'int': it was recorded "
     "as 'QString'; a value-initialized result is given instead"},
    {"NarrowingInteger",
     [](Sender &sender, KUVSignalSpy &, KUVSignalSpy &status) {
         Q_EMIT sender.statusChanged(Status::Idle, 5, 80);
         // The recorded 5 would fit in an int, yet the read is refused because the type is wider.
         // A refused values() gives an empty list, not a list holding a 0.
         EXPECT_TRUE(status.values<int>(1).isEmpty());
     },
     "KUVSignalSpy: values() cannot give argument 1 of entry 0 as 'int': it was recorded as "
     "'qlonglong'; a value-initialized result is given instead"},
    {"SignedToUnsigned",
     [](Sender &sender, KUVSignalSpy &values, KUVSignalSpy &) {
         Q_EMIT sender.valuesChanged(-1, QString());
         EXPECT_TRUE(values.values<uint>().isEmpty());
     },
     "KUVSignalSpy: values() cannot give argument 0 of entry 0 as 'uint': it was recorded as "
     "'int'; a value-initialized result is given instead"},
    // The conversion rules at their borders.
    {"LongAsLongLong",
     [](Sender &sender, KUVSignalSpy &, KUVSignalSpy &) {
         // The two spies passed in watch other signals, so this row makes its own, and must do so
         // before the emission it is to record.
         KUVSignalSpy widths(&sender, &Sender::widthsChanged);
         Q_EMIT sender.widthsChanged(-7, 1, 2);
         EXPECT_EQ(widths.values<qlonglong>(0), QList<qlonglong> {-7});
     },
     ""},
    {"UintBeyondIntAsInt",
     [](Sender &sender, KUVSignalSpy &, KUVSignalSpy &) {
         KUVSignalSpy widths(&sender, &Sender::widthsChanged);
         // 4000000000 lies above the largest 32-bit int, 2147483647, but within the range of uint.
         Q_EMIT sender.widthsChanged(0, 4000000000u, 2);
         // Asking for long first matches the first argument, so the warning can only concern
         // argument 1.
         EXPECT_EQ(std::get<1>(widths.argumentsAt<long, int>(0)), 0);
     },
     "KUVSignalSpy: argumentsAt() cannot give argument 1 of entry 0 as 'int': it was recorded as "
     "'uint'; a value-initialized result is given instead"},
    {"OneEnumAsAnother",
     [](Sender &sender, KUVSignalSpy &, KUVSignalSpy &status) {
         Q_EMIT sender.statusChanged(Status::Busy, 5, 80);
         // Both types are enums with integer values, but one enum is not given as another,
         // whatever the number.
         EXPECT_TRUE(status.values<Qt::CaseSensitivity>().isEmpty());
     },
     "KUVSignalSpy: values() cannot give argument 0 of entry 0 as 'Qt::CaseSensitivity': it was "
     "recorded as 'Sender::Status'; a value-initialized result is given instead"},
    {"LargeInt64AsDouble",
     [](Sender &sender, KUVSignalSpy &, KUVSignalSpy &status) {
         // 2^53 + 1 is 9007199254740993, the first positive integer that a double cannot hold; it
         // would round to 9007199254740992. The cast to qint64 comes before the shift because
         // shifting a 32-bit int by 53 is undefined.
         Q_EMIT sender.statusChanged(Status::Busy, (qint64(1) << 53) + 1, 80);
         EXPECT_TRUE(status.values<double>(1).isEmpty());
     },
     "KUVSignalSpy: values() cannot give argument 1 of entry 0 as 'double': it was recorded as "
     "'qlonglong'; a value-initialized result is given instead"},
    // Sign counts as much as size: an enum is an integer of its underlying type's signedness.
    {"SignedEnumAsUnsigned",
     [](Sender &sender, KUVSignalSpy &, KUVSignalSpy &) {
         KUVSignalSpy masks(&sender, &Sender::maskChanged);
         // The cast gives the enum a negative value, which as a 32-bit uint would turn into
         // 4294967295.
         Q_EMIT sender.maskChanged(Sender::Mask::None, 0, Status(-1));
         EXPECT_TRUE(masks.values<uint>(2).isEmpty());
     },
     "KUVSignalSpy: values() cannot give argument 2 of entry 0 as 'uint': it was recorded as "
     "'Sender::Status'; a value-initialized result is given instead"},
    {"UnsignedEnumAsInt",
     [](Sender &sender, KUVSignalSpy &, KUVSignalSpy &) {
         KUVSignalSpy masks(&sender, &Sender::maskChanged);
         Q_EMIT sender.maskChanged(Sender::Mask::All, 0, Status::Idle);
         // Mask::All is 0xFFFFFFFF, which a 32-bit int would show as -1. The same argument read as
         // quint32 on the next line keeps its value and adds no warning, so the row expects just
         // one.
         EXPECT_TRUE(masks.values<int>(0).isEmpty());
         EXPECT_EQ(masks.values<quint32>(0), QList<quint32> {0xFFFFFFFFu});
     },
     "KUVSignalSpy: values() cannot give argument 0 of entry 0 as 'int': it was recorded as "
     "'Sender::Mask'; a value-initialized result is given instead"},
    {"UintAsSignedEnum",
     [](Sender &sender, KUVSignalSpy &, KUVSignalSpy &) {
         KUVSignalSpy masks(&sender, &Sender::maskChanged);
         // As a signed 32-bit value this number would become -1, so the refusal mirrors the one
         // for a signed enum read as unsigned.
         Q_EMIT sender.maskChanged(Sender::Mask::None, 0xFFFFFFFFu, Status::Idle);
         EXPECT_TRUE(masks.values<Status>(1).isEmpty());
     },
     "KUVSignalSpy: values() cannot give argument 1 of entry 0 as 'Sender::Status': it was "
     "recorded as 'uint'; a value-initialized result is given instead"},
    // A QVariant read as QVariant is the recorded one as it is, an invalid one too.
    {"InvalidVariantAsVariant",
     [](Sender &sender, KUVSignalSpy &, KUVSignalSpy &) {
         KUVSignalSpy between(&sender, &Sender::variantBetween);
         for (int i = 0; i < 3; ++i)
             Q_EMIT sender.variantBetween(1, QVariant(), 2);
         // Entry 1 is the middle one of three equal entries. The invalid variant keeps its place
         // between the two integers and causes no warning.
         EXPECT_EQ((between.argumentsAt<int, QVariant, int>(1)), std::make_tuple(1, QVariant(), 2));
         // The parentheses matter: they build three default-constructed, hence invalid, variants.
         // Braces would build a list of one variant holding 3.
         EXPECT_EQ(between.values<QVariant>(1), QList<QVariant>(3));
     },
     ""},
    {"OnePastTheLastEntry",
     [](Sender &sender, KUVSignalSpy &values, KUVSignalSpy &) {
         Q_EMIT sender.valuesChanged(7, QString());
         // With one emission count() is 1, while the valid entries run from 0 to count() - 1, so
         // this asks for the first index that does not exist.
         EXPECT_EQ(values.argumentsAt<int>(values.count()), std::make_tuple(0));
     },
     "KUVSignalSpy: argumentsAt() has no entry 1: the spy holds 1; a value-initialized result "
     "is given instead"},
    {"EntryOutOfRange",
     [](Sender &sender, KUVSignalSpy &values, KUVSignalSpy &) {
         Q_EMIT sender.valuesChanged(7, QString());
         EXPECT_EQ(values.argumentsAt<int>(3), std::make_tuple(0));
     },
     "KUVSignalSpy: argumentsAt() has no entry 3: the spy holds 1; a value-initialized result "
     "is given instead"},
    {"ArgumentOutOfRange",
     [](Sender &sender, KUVSignalSpy &values, KUVSignalSpy &) {
         Q_EMIT sender.valuesChanged(7, QString());
         // The signal has two arguments, numbered 0 and 1, so index 2 is just past the last one.
         EXPECT_TRUE(values.values<int>(2).isEmpty());
     },
     "KUVSignalSpy: values() has no argument 2 in entry 0, which holds 2; a value-initialized "
     "result is given instead"},
};

// Carries only the parameter type. googletest builds a new fixture for each row, so rows share no
// state through it.
class Conversions : public ::testing::TestWithParam<Conversion>
{
};

} // namespace

// Runs one row against its own sender and spies, then compares the warnings that the row caused
// with the text in the table.
TEST_P(Conversions, GiveTheValueOrSayWhyNot)
{
    Sender sender;
    KUVSignalSpy values(&sender, &Sender::valuesChanged);
    KUVSignalSpy status(&sender, &Sender::statusChanged);
    // Has to exist before check() runs, since the warnings are raised while the values are being
    // read.
    LibraryWarnings capture;
    GetParam().check(sender, values, status);
    const QString warning = QString::fromUtf8(GetParam().warning);
    // The whole list is compared, so a row fails on an unexpected warning, a missing one or a
    // repeated one. A row can therefore expect one warning at most.
    EXPECT_EQ(capture.texts(), warning.isEmpty() ? QStringList() : QStringList {warning});
}

INSTANTIATE_TEST_SUITE_P(Table, Conversions, ::testing::ValuesIn(conversions), byName);

// Where the spy's signal is named at compile time, the types are the signal's own.
TEST(TypedValues, TheSignalsOwnTypes)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::statusChanged);
    Q_EMIT sender.statusChanged(Status::Busy, 1024, 8080);
    // The signal's pointer is the template argument, so the tuple's types follow from its
    // parameters and the bindings need no types spelled out.
    const auto [status, bytes, port] = spy.argumentsAt<&Sender::statusChanged>(0);
    EXPECT_EQ(status, Status::Busy);
    EXPECT_EQ(bytes, 1024);
    EXPECT_EQ(port, 8080);
    // The second template argument is the index of the signal's argument: 1 picks the qint64, and
    // the list takes that type.
    EXPECT_EQ((spy.values<&Sender::statusChanged, 1>()), QList<qint64> {1024});
    using ::testing::ElementsAre;
    EXPECT_THAT((spy.values<&Sender::statusChanged, 2>()), ElementsAre(8080));
}

namespace {

// The same signal attached by text, by QMetaMethod and by member pointer.
struct Attachment
{
    const char *name;
    // Returns a spy made with new, which the caller must delete; the test hands it to a
    // unique_ptr.
    KUVSignalSpy *(*make)(Sender &sender);
    friend void PrintTo(const Attachment &a, std::ostream *os) { *os << a.name; }
};

const Attachment attachments[] = {
    {"ByText",
     [](Sender &s) {
         // SIGNAL() turns its argument into text, so a misspelt signature still compiles and shows
         // only at run time, through isValid().
         return new KUVSignalSpy(&s, SIGNAL(statusChanged(Sender::Status, qint64, unsigned short)));
     }},
    {"ByMetaMethod",
     [](Sender &s) {
         return new KUVSignalSpy(&s, QMetaMethod::fromSignal(&Sender::statusChanged));
     }},
    {"ByMemberPointer", [](Sender &s) { return new KUVSignalSpy(&s, &Sender::statusChanged); }},
};

class TypedPredicate : public ::testing::TestWithParam<Attachment>
{
};

} // namespace

// The predicate takes the values as the test means them: an enum as the enum, not an int.
TEST_P(TypedPredicate, MatchesConvertedValuesAndRefusesParametersThatCannotTakeThem)
{
    Sender sender;
    // Declared after the sender, so the spy is destroyed first, while the object it watches still
    // exists.
    const std::unique_ptr<KUVSignalSpy> spy(GetParam().make(sender));
    ASSERT_TRUE(spy->isValid());
    Q_EMIT sender.statusChanged(Status::Busy, 1, 2);
    // A zero timer fires only once an event loop runs, which happens inside the wait below. The
    // Busy entry already recorded does not match, so the wait has to go on until this emission.
    QTimer::singleShot(0, &sender, [&sender] { Q_EMIT sender.statusChanged(Status::Done, 3, 4); });
    expectEndsWellBeforeItsLimit([&] {
        return spy->waitForMatch(
            [](Status s, qint64 bytes) { return s == Status::Done && bytes == 3; },
            generousLimitMs);
    });
    // Declares its parameter as int, so the enum is converted on the way in and Done arrives as 2.
    // The Done entry is already recorded, which is why a limit of 0 is enough for the match.
    const auto isDone = [](int status) { return status == 2; };
    EXPECT_TRUE(KUVUtBaseTests::MatchesWithin(*spy, isDone, 0));

    LibraryWarnings capture;
    // The predicate would accept anything, so only its parameter types can make this fail: int is
    // too narrow for the qint64 argument. The refusal comes at once, without using up the limit.
    expectFailsWellBeforeItsLimit(
        [&] { return spy->waitForMatch([](Status, int) { return true; }, generousLimitMs); });
    // Four parameters are one more than the signal's three arguments, so the last has nothing to
    // take.
    expectFailsWellBeforeItsLimit([&] {
        return spy->waitForMatch([](Status, qint64, ushort, int) { return true; }, generousLimitMs);
    });
    const QString refusal = QStringLiteral("KUVSignalSpy: waitForMatch() called with a predicate "
                                           "whose parameters (%1) cannot take the arguments of %2; "
                                           "refused");
    const QString signal = QString::fromLatin1(spy->signal());
    // The refusals stand in the order of the calls. The second names qint64 as qlonglong, the name
    // Qt's type system has for it.
    EXPECT_EQ(capture.texts(),
              (QStringList {
                  refusal.arg(QStringLiteral("Sender::Status, int"), signal),
                  refusal.arg(QStringLiteral("Sender::Status, qlonglong, ushort, int"), signal)}));
}

INSTANTIATE_TEST_SUITE_P(Table, TypedPredicate, ::testing::ValuesIn(attachments), byName);

// A clear() during a wait starts the record anew: the wait goes on with what comes after.
TEST(TypedValues, ClearDuringEveryWaitThatReadsTheRecord)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    // Queues a slot that runs during the wait that follows. It clears and emits in one go, so the
    // event loop gets no turn in between, and the record then holds the 9 alone.
    const auto clearThenEmit = [&] {
        QTimer::singleShot(10, &sender, [&] {
            spy.clear();
            Q_EMIT sender.valuesChanged(9, QString());
        });
    };
    // Three entries before the wait make the count go from 3 to 0 and then to 1. A wait that only
    // looked for a count above its starting 3 would miss the new emission.
    for (int i = 0; i < 3; ++i)
        Q_EMIT sender.valuesChanged(i, QString());
    clearThenEmit();
    expectEndsWellBeforeItsLimit([&] { return spy.wait(generousLimitMs); });
    EXPECT_EQ(spy.values<int>(), QList<int> {9});

    for (int i = 0; i < 3; ++i)
        Q_EMIT sender.valuesChanged(i, QString());
    clearThenEmit();
    expectEndsWellBeforeItsLimit(
        [&] { return spy.waitForMatch([](int n) { return n == 9; }, generousLimitMs); });

    clearThenEmit();
    EXPECT_FALSE(spy.noEmissionWithin(generousLimitMs)); // the emission after the clear counts
    // The slot clears before it emits, so whatever was recorded earlier is gone and its own
    // emission is the one left.
    EXPECT_EQ(spy.count(), 1);
}

// A typed predicate may take every argument of the signal, not only the first ones.
TEST(TypedValues, APredicateThatTakesEveryArgumentIsAccepted)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    Q_EMIT sender.valuesChanged(3, QStringLiteral("three"));
    // With a limit of 0, the entry recorded before the call is what satisfies the predicate.
    EXPECT_TRUE(spy.waitForMatch(
        [](int n, const QString &text) { return n == 3 && text == QLatin1String("three"); }, 0));
}

// Most of Qt's own signals end in a private tag, which is no argument: the forms that name the
// signal read, and match, the arguments before it.
TEST(TypedValues, QtsPrivateSignalTagIsNoArgument)
{
    QStringListModel model({QStringLiteral("a"), QStringLiteral("b")});
    KUVSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // Inserts two rows before row 1, so the new rows are 1 to 1 + 2 - 1 = 2, the range the signal
    // reports.
    model.insertRows(1, 2);
    // Structured bindings must match the tuple's size exactly, so this would not compile if the
    // private tag counted as a fourth element.
    const auto [parent, first, last] = inserted.argumentsAt<&QAbstractItemModel::rowsInserted>(0);
    // A list model has no hierarchy, so its rows lie under the invalid root index.
    EXPECT_FALSE(parent.isValid());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 2);
    EXPECT_TRUE(inserted.waitForMatch<&QAbstractItemModel::rowsInserted>(
        [](const QModelIndex &, int from, int to) { return from == 1 && to == 2; }, 0));

    QObject object;
    KUVSignalSpy renamed(&object, &QObject::objectNameChanged);
    // objectNameChanged is emitted only when the name differs from the current one; here it goes
    // from empty to "worker".
    object.setObjectName(QStringLiteral("worker"));
    EXPECT_EQ(renamed.argumentsAt<&QObject::objectNameChanged>(0),
              std::make_tuple(QStringLiteral("worker")));
    EXPECT_EQ(renamed.values<&QObject::objectNameChanged>(),
              QList<QString> {QStringLiteral("worker")});
}

// A predicate on a QVariant parameter takes that argument, not the whole entry; in a predicate
// with more parameters it is the recorded value as it is.
TEST(TypedValues, APredicateTakesAVariantArgumentAsItIs)
{
    Sender sender;
    KUVSignalSpy variant(&sender, &Sender::variantChanged);
    KUVSignalSpy between(&sender, &Sender::variantBetween);
    Q_EMIT sender.variantChanged(QVariant(5));
    Q_EMIT sender.variantBetween(1, QStringLiteral("x"), 2);
    // A list of variants converts implicitly to a QVariant, so such a predicate could also be
    // called with a whole entry. The comparison with QVariant(5) would then be false, and the wait
    // would fail.
    EXPECT_TRUE(
        variant.waitForMatch([](const QVariant &value) { return value == QVariant(5); }, 0));
    // The predicate takes the first two of three arguments, so the variant is matched by its
    // position and the trailing 2 is left out.
    EXPECT_TRUE(between.waitForMatch(
        [](int before, const QVariant &value) {
            return before == 1 && value == QVariant(QStringLiteral("x"));
        },
        0));
    // The helper has to follow the same rule as waitForMatch() for a lone QVariant parameter.
    EXPECT_TRUE(KUVUtBaseTests::MatchesWithin(
        variant, [](const QVariant &value) { return value == QVariant(5); }, 0));
}
