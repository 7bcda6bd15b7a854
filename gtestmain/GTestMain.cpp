// SPDX-License-Identifier: MIT
// main() for GoogleTest programs that test Qt code: the QCoreApplication that timers, event
// loops and queued calls need, then every test. Link KUVUtBaseTests::GTestMain instead of
// GTest::gtest_main. Started with --kuv-fail-on-qt-warnings, or with KUV_FAIL_ON_QT_WARNINGS=1
// in its environment, it fails every test that lets a Qt warning through (see
// KUVUtBaseTests::FailOnQtWarnings). An option of ours that it does not know is an error, so
// that a typo cannot switch the strict mode off unnoticed.
#include <KUVUtBaseTests/GTestHelpers.h>

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *strictOption = "--kuv-fail-on-qt-warnings";
constexpr const char *strictVariable = "KUV_FAIL_ON_QT_WARNINGS";

// Whether @p argument is meant for us: one or two dashes, then "kuv" in any case and a dash or
// an underscore. Every such argument is ours, so that a misspelt one stops the program instead
// of passing to GoogleTest, which would ignore it.
bool isOurs(const char *argument)
{
    const char *name = argument + (argument[0] == '-') + (argument[0] == '-' && argument[1] == '-');
    if (name == argument)
        return false;
    const auto lower = [](char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
    return lower(name[0]) == 'k' && lower(name[1]) == 'u' && lower(name[2]) == 'v'
        && (name[3] == '-' || name[3] == '_');
}

bool asksForHelp(const char *argument)
{
    for (const char *help : {"--help", "-h", "-?", "/?", "--gtest_help"}) {
        if (std::strcmp(argument, help) == 0)
            return true;
    }
    return false;
}

// Takes our options out of the arguments, before Qt and GoogleTest see them. Returns 1 for the
// strict mode, 0 for none, -1 after an error message for an option it does not know.
int takeOptions(int &argc, char **argv)
{
    int strict = 0;
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], strictOption) == 0) {
            strict = 1;
        } else if (i > 0 && isOurs(argv[i])) {
            std::fprintf(
                stderr,
                "%s: unknown option '%s'; the options of KUVUtBaseTests::GTestMain are: %s\n",
                argv[0], argv[i], strictOption);
            return -1;
        } else {
            if (i > 0 && asksForHelp(argv[i]))
                std::printf("KUVUtBaseTests::GTestMain:\n  %s\n      Fail every test that lets "
                            "a Qt warning, critical or fatal message through\n      that no "
                            "KUVMessageCapture takes (also %s=1).\n\n",
                            strictOption, strictVariable);
            argv[kept++] = argv[i];
        }
    }
    argv[kept] = nullptr;
    argc = kept;
    return strict;
}

// 1 or 0 from the environment (0 when not set), or -1 after an error message.
int strictFromEnvironment(const char *program)
{
    const char *value = std::getenv(strictVariable);
    if (!value || std::strcmp(value, "0") == 0)
        return 0;
    if (std::strcmp(value, "1") == 0)
        return 1;
    std::fprintf(stderr, "%s: %s is '%s'; it takes 1 (strict mode) or 0 (none)\n", program,
                 strictVariable, value);
    return -1;
}

} // namespace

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
    const int fromOptions = takeOptions(argc, argv);
    const int fromEnvironment = strictFromEnvironment(argv[0]);
    if (fromOptions < 0 || fromEnvironment < 0)
        return 2;
    // Before Qt starts: else Qt warns about a locale that is not UTF-8, which ends the program
    // under QT_FATAL_WARNINGS.
    KUVUtBaseTests::Detail::ensureUtf8Locale();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (fromOptions == 1 || fromEnvironment == 1)
        ::testing::AddGlobalTestEnvironment(new KUVUtBaseTests::FailOnQtWarnings);
    return RUN_ALL_TESTS();
}
