// SPDX-License-Identifier: MIT
// A user's file that includes every public header, compiled with the strictest warnings and Qt
// defines a project may use (see scripts/check-compilers.sh): the headers must add no warning.
#include <KUVUtBaseTests/GTestHelpers.h>
#include <KUVUtBaseTests/GTestPrinters.h>
#include <KUVUtBaseTests/KUVMessageCapture.h>
#include <KUVUtBaseTests/KUVSignalSpy.h>
#include <KUVUtBaseTests/KUVUtBaseTestsExport.h>
#include <KUVUtBaseTests/KUVUtUtility.h>
#include <KUVUtBaseTests/QTestEventLoop.h>

#include <QtCore/QObject>

bool attachesToTheDestroyedSignal(QObject &object)
{
    KUVSignalSpy spy(&object, &QObject::destroyed);
    return spy.isValid() && KUVUtBaseTests::RecordsWithin(spy, 0, 0);
}
