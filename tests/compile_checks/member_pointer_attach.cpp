// SPDX-License-Identifier: MIT
// Compiled once per check with one KUV_CHECK_* macro defined: the first must compile, the
// others must be rejected by the compiler (see tests/CMakeLists.txt).
#include "../TestSenders.h"

#include <KUVSignalSpy.h>

class WithoutQObjectMacro : public QObject
{
public:
    void changed() { }
};

struct NotAQObject
{
    void changed() { }
};

void attach()
{
#if defined(KUV_CHECK_ACCEPTS_A_SIGNAL)
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    // The typed reads of the signal named at compile time compile where the types fit.
    spy.waitForMatch<&Sender::valuesChanged>([](int, const QString &) { return true; }, 0);
    static_cast<void>(spy.values<&Sender::valuesChanged, 1>());
#elif defined(KUV_CHECK_REJECTS_A_PREDICATE_THAT_CANNOT_TAKE_THE_ARGUMENTS)
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    spy.waitForMatch<&Sender::valuesChanged>([](int, const QByteArray &) { return true; }, 0);
#elif defined(KUV_CHECK_REJECTS_AN_ARGUMENT_PAST_THE_LAST)
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    static_cast<void>(spy.values<&Sender::valuesChanged, 2>());
#elif defined(KUV_CHECK_REJECTS_A_CLASS_WITHOUT_Q_OBJECT)
    WithoutQObjectMacro sender;
    KUVSignalSpy spy(&sender, &WithoutQObjectMacro::changed);
#elif defined(KUV_CHECK_REJECTS_A_CLASS_THAT_IS_NO_QOBJECT)
    NotAQObject sender;
    KUVSignalSpy spy(&sender, &NotAQObject::changed);
#elif defined(KUV_CHECK_REJECTS_A_SENDER_OF_AN_UNRELATED_TYPE)
    QObject sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
#else
#error "No check selected"
#endif
}
