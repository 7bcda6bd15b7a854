// SPDX-License-Identifier: MIT
// main() for GoogleTest programs that test Qt code: the QCoreApplication that timers, event
// loops and queued calls need, then every test. Link KUVUtBaseTests::GTestMain instead of
// GTest::gtest_main. Started with --kuv-fail-on-qt-warnings, or with KUV_FAIL_ON_QT_WARNINGS=1
// in its environment, it fails every test that lets a Qt warning through (see
// KUVUtBaseTests::FailOnQtWarnings); with --kuv-virtual-time, or KUV_VIRTUAL_TIME=1, the main
// thread runs on the library's event dispatcher (see KUVVirtualTime). An option of ours that it
// does not know is an error, so that a typo cannot switch a mode off unnoticed.
#include "MainOptions.h"

#include <KUVUtBaseTests/GTestHelpers.h>

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

// Every program linked with KUVUtBaseTests::GTestMain asks the linker for this symbol, so that
// this file is linked in whatever the order of the libraries: linked after GTest::gtest_main,
// whose main() would otherwise run (no application object, no strict mode), the program then
// fails to link with both main()s named instead.
extern "C" {
extern const int kuvutbasetests_gtestmain;
const int kuvutbasetests_gtestmain = 1;
}

int main(int argc, char **argv)
{
    KUVUtBaseTests::Detail::MainChoices choices;
    if (!KUVUtBaseTests::Detail::prepareMain("KUVUtBaseTests::GTestMain",
                                             {"--help", "-h", "-?", "/?", "--gtest_help"}, argc,
                                             argv, choices))
        return 2;
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (choices.strict)
        ::testing::AddGlobalTestEnvironment(new KUVUtBaseTests::FailOnQtWarnings);
    return RUN_ALL_TESTS();
}
