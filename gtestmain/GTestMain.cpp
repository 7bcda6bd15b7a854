// SPDX-License-Identifier: MIT
// main() for GoogleTest programs that test Qt code: the QCoreApplication that timers, event
// loops and queued calls need, then every test. Link KUVUtBaseTests::GTestMain instead of
// GTest::gtest_main. Started with --kuv-fail-on-qt-warnings, it fails every test that lets a Qt
// warning through (see KUVUtBaseTests::FailOnQtWarnings).
#include <KUVUtBaseTests/GTestHelpers.h>

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Removes the option from the arguments, before Qt and GoogleTest see them; tells whether it
// was there.
bool takeOption(int &argc, char **argv, const char *option)
{
    bool found = false;
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], option) == 0)
            found = true;
        else
            argv[kept++] = argv[i];
    }
    argv[kept] = nullptr;
    argc = kept;
    return found;
}

} // namespace

int main(int argc, char **argv)
{
    const bool failOnQtWarnings = takeOption(argc, argv, "--kuv-fail-on-qt-warnings");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (failOnQtWarnings)
        ::testing::AddGlobalTestEnvironment(new KUVUtBaseTests::FailOnQtWarnings);
    return RUN_ALL_TESTS();
}
