// SPDX-License-Identifier: MIT
#include "TestSenders.h"
#include "TestSupport.h"

#include <KUVUtBaseTests/GTestHelpers.h>

#include <KUVMessageCapture.h>
#include <KUVSignalSpy.h>

#include <gtest/gtest.h>

#include <memory>

// Checks how a spy attaches to a signal given as text, meta-method or member pointer, and what it
// warns about and records when it cannot attach or cannot hold a parameter. In the refusal tests
// the warning capture is built before the spy, so that it sees what the constructor says; a shared
// helper then checks the refusal, and only after that are signals emitted and the record expected
// to stay empty. The parameter tests instead expect a valid spy whose entries hold either the
// value or an invalid QVariant in its place.
struct Opaque
{
    int value = 0;
};

namespace {

// Every refusal is one warning and an inert spy.
void expectRefusedOnce(const KUVMessageCapture &capture, const KUVSignalSpy &spy,
                       const QString &warning)
{
    // First, so that a spy that attached where it must not is not fed emissions: it might
    // record them with the wrong types, and crash.
    ASSERT_FALSE(spy.isValid());
    const QList<KUVMessageCapture::Message> messages = capture.messages();
    // Stops here on zero messages, since first() below needs a non-empty list; on failure the
    // output lists all captured texts.
    ASSERT_EQ(messages.size(), 1) << capture.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(messages.first().type, QtWarningMsg);
    EXPECT_EQ(messages.first().text, warning);
    EXPECT_TRUE(spy.signal().isEmpty());
}

// Signals with zero, two and one arguments are emitted, so a spy wrongly hooked to one of them
// shows up in its record. The slot and the invokable are plain calls, which must not be recorded
// either.
void emitEverySignal(Sender &sender)
{
    Q_EMIT sender.nothingHappened();
    Q_EMIT sender.valuesChanged(1, QStringLiteral("one"));
    Q_EMIT sender.variantChanged(QVariant(1.5));
    sender.aSlot();
    sender.anInvokable();
}

// One row of the refusal table. The sender exists only inside the running test, so a row carries a
// flag for null instead of an address.
struct SignalTextCase
{
    const char *name;
    bool nullSender;
    // May be null: two rows pass nullptr, one of them together with a null sender.
    const char *signalText;
    // The whole expected text, compared for equality, so a change in the library's wording must be
    // repeated here.
    const char *warning;
    // Shown by GoogleTest in place of the struct's raw bytes.
    friend void PrintTo(const SignalTextCase &c, std::ostream *os) { *os << c.name; }
};

class RefusedSignalText : public ::testing::TestWithParam<SignalTextCase>
{
};

} // namespace

TEST_P(RefusedSignalText, WarnsOnceAndRecordsNothing)
{
    const SignalTextCase &c = GetParam();
    Sender sender;
    // Must come before the spy, whose constructor gives the warning.
    LibraryWarnings capture;
    KUVSignalSpy spy(c.nullSender ? nullptr : &sender, c.signalText);
    // A fatal assertion inside the helper returns only from the helper. The macro ends the test as
    // well, so a spy that did attach never reaches the emissions below.
    ASSERT_NO_FATAL_FAILURE(expectRefusedOnce(capture, spy, QString::fromUtf8(c.warning)));
    emitEverySignal(sender);
    EXPECT_TRUE(spy.GetData().isEmpty());
}

// SIGNAL puts '2' before the signature and SLOT puts '1'. '2' is 0x32, with bit 1 set and bit 0
// clear; '1' is 0x31, with bit 0 set, and the 'd' of "destroyed()" is 0x64, with bit 1 clear, so
// both are refused as no signal text. 'f' is 0x66 and passes, and is then dropped as if it were
// the code, which leaves 'inished()'. With both sender and text null, the null object is the one
// reported.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedSignalText,
    ::testing::Values(
        SignalTextCase {"NullSender", true, SIGNAL(nothingHappened()),
                        "KUVSignalSpy: Cannot spy on a null object"},
        SignalTextCase {"NullSenderAndNullText", true, nullptr,
                        "KUVSignalSpy: Cannot spy on a null object"},
        SignalTextCase {"NullText", false, nullptr, "KUVSignalSpy: Null signal name is not valid"},
        SignalTextCase {"EmptyText", false, "",
                        "KUVSignalSpy: Not a valid signal, use the SIGNAL macro"},
        SignalTextCase {"BareSignature", false, "destroyed()",
                        "KUVSignalSpy: Not a valid signal, use the SIGNAL macro"},
        SignalTextCase {"SlotCodeDigit", false, SLOT(aSlot()),
                        "KUVSignalSpy: Not a valid signal, use the SIGNAL macro"},
        // 'f' has bit 1 set and bit 0 clear, so it passes for the signal code digit.
        SignalTextCase {"BareSignatureThatPassesTheCodeTest", false, "finished()",
                        "KUVSignalSpy: No such signal: 'inished()'"},
        SignalTextCase {"UnknownSignal", false, SIGNAL(noSuchSignal(int)),
                        "KUVSignalSpy: No such signal: 'noSuchSignal(int)'"},
        SignalTextCase {"UnknownSignalIsNormalized", false, "2 noSuch ( int , const QString & ) ",
                        "KUVSignalSpy: No such signal: 'noSuch(int,QString)'"},
        SignalTextCase {"FormatDirectivesAreJustText", false, "2bad%s%n%d(int)",
                        "KUVSignalSpy: No such signal: 'bad%s%n%d(int)'"},
        SignalTextCase {"CodeDigitOnly", false, "2", "KUVSignalSpy: No such signal: ''"},
        // Found among the sender's methods, but no signal: connected as one, its index would
        // stand for another signal of the sender.
        SignalTextCase {"SlotWithTheSignalCodeDigit", false, "2 aSlot ( ) ",
                        "KUVSignalSpy: Not a valid signal: 'aSlot()'"},
        SignalTextCase {"InvokableWithTheSignalCodeDigit", false, SIGNAL(anInvokable()),
                        "KUVSignalSpy: Not a valid signal: 'anInvokable()'"},
        SignalTextCase {"InheritedSlotWithTheSignalCodeDigit", false, SIGNAL(deleteLater()),
                        "KUVSignalSpy: Not a valid signal: 'deleteLater()'"}),
    byName);

// Text (with blanks to normalize), meta-method and member pointer all attach alike.
TEST(KUVSignalSpyAttach, EveryFormAttachesToTheSameSignal)
{
    Sender sender;
    // The leading 2 is the code SIGNAL would add. Normalizing removes the blanks and turns "const
    // QString &" into "QString", which gives the signature expected below.
    KUVSignalSpy byText(&sender, "2 valuesChanged ( int , const QString & ) ");
    KUVSignalSpy byMetaMethod(&sender, QMetaMethod::fromSignal(&Sender::valuesChanged));
    KUVSignalSpy byMemberPointer(&sender, &Sender::valuesChanged);
    // A single emission must reach all three spies, each with its own record.
    Q_EMIT sender.valuesChanged(3, QStringLiteral("c"));
    for (const KUVSignalSpy *spy : {&byText, &byMetaMethod, &byMemberPointer}) {
        EXPECT_TRUE(spy->isValid());
        EXPECT_EQ(spy->signal(), QByteArray("valuesChanged(int,QString)"));
        EXPECT_EQ(spy->GetData(), (QList<QList<QVariant>> {{3, QStringLiteral("c")}}));
    }
}

// QObject's first method, at index 0: no form may take its index for "none".
TEST(KUVSignalSpyAttach, EveryFormAttachesToTheSignalWithTheLowestMethodIndex)
{
    // Held by pointer so that the test can destroy the object while the spies are still alive.
    auto object = std::make_unique<QObject>();
    // Guards the premise: if destroyed were not at index 0, the test would pass without covering
    // the case it is for.
    ASSERT_EQ(QMetaMethod::fromSignal(&QObject::destroyed).methodIndex(), 0);
    LibraryWarnings capture;
    KUVSignalSpy byText(object.get(), SIGNAL(destroyed(QObject *)));
    KUVSignalSpy byMetaMethod(object.get(), QMetaMethod::fromSignal(&QObject::destroyed));
    KUVSignalSpy byMemberPointer(object.get(), &QObject::destroyed);
    // Kept because get() returns null after the reset. It is only compared from then on, never
    // dereferenced.
    QObject *const address = object.get();
    // The destructor emits destroyed with the object's own address, and this is the one emission
    // the spies record.
    object.reset();
    EXPECT_TRUE(capture.texts().isEmpty()) << capture.texts().join(QLatin1Char('\n')).toStdString();
    for (const KUVSignalSpy *spy : {&byText, &byMetaMethod, &byMemberPointer}) {
        EXPECT_TRUE(spy->isValid());
        EXPECT_EQ(spy->signal(), QByteArray("destroyed(QObject*)"));
        ASSERT_EQ(spy->count(), 1);
        EXPECT_EQ(spy->snapshot().at(0).at(0).value<QObject *>(), address);
    }
}

TEST(KUVSignalSpyAttach, ToARealQtSignal)
{
    QObject object;
    KUVSignalSpy spy(&object, SIGNAL(objectNameChanged(QString)));
    ASSERT_TRUE(spy.isValid());
    // The name is empty before, so this is a change and the signal is emitted once.
    object.setObjectName(QStringLiteral("renamed"));
    ASSERT_EQ(spy.GetData().size(), 1);
    EXPECT_EQ(spy.GetData().at(0), QList<QVariant> {QStringLiteral("renamed")});
}

TEST(KUVSignalSpyAttach, RefusesAMetaMethodThatIsNoSignal)
{
    Sender sender;
    const QMetaObject &meta = Sender::staticMetaObject;
    // The rows are local because they hold the address of this test's sender. They cover a slot,
    // an invokable, a default-constructed method without a signature, a signal of an unrelated
    // class, and a proper signal with a null sender.
    struct Case
    {
        const QObject *sender;
        QMetaMethod method;
        const char *warning;
    } cases[] = {
        {&sender, meta.method(meta.indexOfSlot("aSlot()")),
         "KUVSignalSpy: Not a valid signal: 'aSlot()'"},
        {&sender, meta.method(meta.indexOfMethod("anInvokable()")),
         "KUVSignalSpy: Not a valid signal: 'anInvokable()'"},
        {&sender, QMetaMethod(), "KUVSignalSpy: Not a valid signal: ''"},
        {&sender, QMetaMethod::fromSignal(&Unrelated::textChanged),
         "KUVSignalSpy: Not a valid signal: 'textChanged(QString)' belongs to 'Unrelated', which "
         "is not 'Sender' or one of its base classes"},
        {nullptr, QMetaMethod::fromSignal(&Sender::nothingHappened),
         "KUVSignalSpy: Cannot spy on a null object"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.warning);
        // A new capture in each round, so that the helper's count of one covers this row alone.
        LibraryWarnings capture;
        KUVSignalSpy spy(c.sender, c.method);
        ASSERT_NO_FATAL_FAILURE(expectRefusedOnce(capture, spy, QString::fromUtf8(c.warning)));
        emitEverySignal(sender);
        EXPECT_TRUE(spy.GetData().isEmpty());
    }
}

TEST(KUVSignalSpyAttach, UnresolvableParameterTypeIsWarnedAndRecordedAsInvalidVariant)
{
    Sender sender;
    LibraryWarnings capture;
    KUVSignalSpy spy(&sender, SIGNAL(opaqueChanged(Opaque)));
    // Checked before any emission: the warning comes while attaching, not when the first value
    // arrives.
    ASSERT_EQ(capture.texts(),
              QStringList {QStringLiteral(
                  "KUVSignalSpy: Unable to handle parameter 'value' of type 'Opaque' of method "
                  "'opaqueChanged', use qRegisterMetaType to register it.")});
    // Unlike a refusal, an unknown parameter type leaves the spy attached, and its emissions still
    // count.
    EXPECT_TRUE(spy.isValid());

    Q_EMIT sender.opaqueChanged(Opaque {42});
    ASSERT_EQ(spy.GetData().size(), 1);
    // The entry keeps a place for the unreadable parameter, so an argument's position in the entry
    // matches its position in the signal.
    ASSERT_EQ(spy.GetData().at(0).size(), 1);
    EXPECT_FALSE(spy.GetData().at(0).at(0).isValid());
}

// The spy's warnings say all there is in their text: no file, line or function comes with them.
TEST(KUVSignalSpyAttach, WarningsCarryNoFileLineOrFunction)
{
    // Static because a message handler is a plain function pointer, so the lambda cannot capture a
    // local.
    static QList<QByteArray> contexts;
    // The list outlives the test, so a repeated run in the same process would otherwise start with
    // old entries.
    contexts.clear();
    const QtMessageHandler previous
        = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &) {
              // A null file and function become empty byte arrays and the line is 0, so a context
              // without details reads ":0:".
              contexts.append(QByteArray(context.file) + ':' + QByteArray::number(context.line)
                              + ':' + QByteArray(context.function));
          });
    {
        KUVSignalSpy spy(nullptr, SIGNAL(nothingHappened()));
        Sender sender;
        KUVSignalSpy opaque(&sender, SIGNAL(opaqueChanged(Opaque)));
        // The third warning, after the null sender and the unresolvable type: a wait with a
        // negative limit on a spy that is not attached.
        static_cast<void>(spy.wait(-1));
    }
    // Put back before the check, so that a failure is reported with the previous handler in place.
    // Nothing above returns early, so this line is reached.
    qInstallMessageHandler(previous);
    EXPECT_EQ(contexts, (QList<QByteArray> {":0:", ":0:", ":0:"}));
}

// A parameter that a QVariant cannot hold is announced once, then recorded as an invalid value
// without a word: Qt would otherwise warn on every emission, which aborts a program run with
// QT_FATAL_WARNINGS=1.
TEST(KUVSignalSpyAttach, ParameterThatCannotBeCopiedIsWarnedOnceAndRecordedAsInvalidVariant)
{
    Sender sender;
    const QString warning = QStringLiteral(
        "KUVSignalSpy: Unable to record parameter 'value' of type '%1' of method '%2': the type "
        "cannot be copied; it is recorded as an invalid QVariant.");
    {
        LibraryWarnings capture;
        KUVSignalSpy spy(&sender, &Sender::noCopyChanged);
        EXPECT_EQ(
            capture.texts(),
            QStringList {warning.arg(QLatin1String("NoCopy"), QLatin1String("noCopyChanged"))});
        EXPECT_TRUE(spy.isValid());
        Q_EMIT sender.noCopyChanged(NoCopy());
        Q_EMIT sender.noCopyChanged(NoCopy());
        // Two emissions give two entries of one invalid value each: emissions are counted even
        // when their value cannot be kept.
        EXPECT_EQ(spy.GetData(), (QList<QList<QVariant>> {{QVariant()}, {QVariant()}}));
        // Still the one warning from attaching; the two emissions added none.
        EXPECT_EQ(capture.texts().size(), 1);
    }
    LibraryWarnings capture;
    // The same rule for a move-only type and for attaching by text; the warning names the type as
    // the signature spells it.
    KUVSignalSpy spy(&sender, SIGNAL(uniqueChanged(std::unique_ptr<int>)));
    EXPECT_EQ(capture.texts(),
              QStringList {warning.arg(QLatin1String("std::unique_ptr<int>"),
                                       QLatin1String("uniqueChanged"))});
    Q_EMIT sender.uniqueChanged(std::make_unique<int>(1));
    EXPECT_EQ(spy.GetData(), (QList<QList<QVariant>> {{QVariant()}}));
    EXPECT_EQ(capture.texts().size(), 1);
}

namespace {

// A sender whose meta-call code answers the type question for the opaque parameter, as moc
// does for parameter types it can register but the meta-object does not name.
class ResolvingSender : public Sender
{
public:
    int qt_metacall(QMetaObject::Call call, int id, void **args) override
    {
        // This class has no Q_OBJECT, so staticMetaObject is Sender's, and the index found is the
        // absolute one that id holds on entry.
        static const int opaqueIndex = staticMetaObject.indexOfSignal("opaqueChanged(Opaque)");
        // Tested before the base class is called, because a moc-generated qt_metacall subtracts
        // its own method counts from id on the way.
        if (call == QMetaObject::RegisterMethodArgumentMetaType && id == opaqueIndex) {
            ++questions;
            // For this call args[1] points to the parameter's position, 0 for the only one here,
            // and args[0] to the QMetaType to fill in.
            EXPECT_EQ(*static_cast<int *>(args[1]), 0);
            *static_cast<QMetaType *>(args[0]) = QMetaType::fromType<Opaque>();
            // A negative result tells the caller that the call has been handled.
            return -1;
        }
        return Sender::qt_metacall(call, id, args);
    }
    int questions = 0;
};

} // namespace

TEST(KUVSignalSpyAttach, AsksTheSenderToResolveAnUnknownParameterType)
{
    ResolvingSender sender;
    KUVSignalSpy spy(&sender, SIGNAL(opaqueChanged(Opaque)));
    // Asked once while attaching, before any emission; the answer must then serve for the
    // emissions.
    EXPECT_EQ(sender.questions, 1);
    Q_EMIT sender.opaqueChanged(Opaque {42});
    ASSERT_EQ(spy.GetData().size(), 1);
    const QVariant recorded = spy.GetData().at(0).at(0);
    // With the type resolved, the same signal that gave an invalid variant above now yields the
    // real value.
    EXPECT_EQ(recorded.metaType(), QMetaType::fromType<Opaque>());
    EXPECT_EQ(recorded.value<Opaque>().value, 42);
}

TEST(KUVSignalSpyAttach, SenderDestroyedFirstLeavesTheSpyQuiet)
{
    auto sender = std::make_unique<Sender>();
    KUVSignalSpy spy(sender.get(), SIGNAL(valuesChanged(int, QString)));
    Q_EMIT sender->valuesChanged(1, QStringLiteral("one"));
    // The spy must outlive its sender without harm: it stays valid and keeps its entry, and a wait
    // ends false as nothing can emit any more.
    sender.reset();
    EXPECT_TRUE(spy.isValid());
    EXPECT_EQ(spy.GetData().size(), 1);
    EXPECT_FALSE(spy.wait(10));
}

TEST(KUVSignalSpyAttach, ByMemberPointerToAnInheritedSignal)
{
    Sender sender;
    // The pointer belongs to QObject while the sender is a Sender, so the signal has to be found
    // in a base class.
    KUVSignalSpy spy(&sender, &QObject::objectNameChanged);
    EXPECT_EQ(spy.signal(), QByteArray("objectNameChanged(QString)"));
    sender.setObjectName(QStringLiteral("named"));
    EXPECT_EQ(spy.GetData().size(), 1);
}

TEST(KUVSignalSpyAttach, ByMemberPointerRefusesASlotAtRunTime)
{
    Sender sender;
    LibraryWarnings capture;
    // A pointer to a slot has the same kind of type as one to a signal, so this compiles and the
    // refusal can only come when the spy is built.
    KUVSignalSpy spy(&sender, &Sender::aSlot);
    ASSERT_NO_FATAL_FAILURE(expectRefusedOnce(
        capture, spy,
        QStringLiteral(
            "KUVSignalSpy: Not a valid signal: the member pointer names no signal of 'Sender'")));
    emitEverySignal(sender);
    EXPECT_TRUE(spy.GetData().isEmpty());
}

TEST(KUVSignalSpyDebug, StreamsSignalStateAndEveryEmission)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    Q_EMIT sender.valuesChanged(7, QStringLiteral("abc"));
    Q_EMIT sender.valuesChanged(8, QStringLiteral("d"));
    QString text;
    // The temporary QDebug ends with this statement, so text is complete on the next line. The
    // space it adds after each item is the last character expected.
    QDebug(&text) << spy;
    EXPECT_EQ(text,
              QStringLiteral("KUVSignalSpy(valuesChanged(int,QString), 2 emissions: "
                             "#0 (QVariant(int, 7), QVariant(QString, \"abc\")); "
                             "#1 (QVariant(int, 8), QVariant(QString, \"d\"))) "));

    // Takes the null-sender warning of the spy below, which is not what this test checks.
    LibraryWarnings capture;
    KUVSignalSpy inert(nullptr, &Sender::valuesChanged);
    // QDebug appends to its string, so the first result has to go before the second is written.
    text.clear();
    QDebug(&text) << inert;
    EXPECT_EQ(text, QStringLiteral("KUVSignalSpy(not attached, 0 emissions) "));
}
