// SPDX-License-Identifier: MIT
// main() for GoogleTest programs that test Qt code: the QCoreApplication that timers, event
// loops and queued calls need, then every test. Link KUVUtBaseTests::GTestMain instead of
// GTest::gtest_main.
#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
