// SPDX-License-Identifier: MIT
// A user's file with the catch2 adapter, compiled as strict_user.cpp is (see
// scripts/check-compilers.sh): the adapter must add no warning.
#include <KUVUtBaseTests/Catch2Helpers.h>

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
