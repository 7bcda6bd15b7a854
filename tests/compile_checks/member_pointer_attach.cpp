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
