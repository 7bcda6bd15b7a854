// SPDX-License-Identifier: MIT
// A user's file with the doctest adapter, compiled as strict_user.cpp is (see
// scripts/check-compilers.sh): the adapter must add no warning.
#include <KUVUtBaseTests/DoctestHelpers.h>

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
