// SPDX-License-Identifier: MIT
// A user's file with the Catch2 adapter (KUV_STRICT_CATCH2) or the doctest one, compiled as
// strict_user.cpp is (see scripts/check-compilers.sh): the adapters must add no warning.
#if defined(KUV_STRICT_CATCH2)
#include <KUVUtBaseTests/Catch2Helpers.h>
#else
#include <KUVUtBaseTests/DoctestHelpers.h>
#endif

#include <QtCore/QObject>

#include <chrono>

bool checksAHelper(QObject &object)
{
    using namespace std::chrono_literals;
    KUVSignalSpy spy(&object, &QObject::destroyed);
    KUVUtBaseTests::ExpectedMessages messages;
    return bool(KUVUtBaseTests::RecordsWithin(spy, 0, 0ms))
        && bool(KUVUtBaseTests::MetExpectations(messages));
}
