// SPDX-License-Identifier: MIT
// main() for GoogleTest programs that test Qt code: the QCoreApplication that timers, event
// loops and queued calls need, then every test. Link KUVUtBaseTests::GTestMain instead of
// GTest::gtest_main. Started with --kuv-fail-on-qt-warnings, or with KUV_FAIL_ON_QT_WARNINGS=1
// in its environment, it fails every test that lets a Qt warning through (see
// KUVUtBaseTests::FailOnQtWarnings); with --kuv-virtual-time, or KUV_VIRTUAL_TIME=1, the main
// thread runs on the library's event dispatcher (see KUVVirtualTime). An option of ours that it
// does not know is an error, so that a typo cannot switch a mode off unnoticed.
#include <KUVUtBaseTests/GTestHelpers.h>
#include <KUVUtBaseTests/KUVVirtualTime.h>

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *strictOption = "--kuv-fail-on-qt-warnings";
constexpr const char *strictVariable = "KUV_FAIL_ON_QT_WARNINGS";
constexpr const char *dispatcherOption = "--kuv-virtual-time";
constexpr const char *dispatcherVariable = "KUV_VIRTUAL_TIME";

// What the options and the environment ask for.
struct Choices
{
    int strict = 0;
    int dispatcher = 0;
};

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

// Takes our options out of the arguments, before Qt and GoogleTest see them, into @p choices.
// Returns false after an error message for an option it does not know.
bool takeOptions(int &argc, char **argv, Choices &choices)
{
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], strictOption) == 0) {
            choices.strict = 1;
        } else if (i > 0 && std::strcmp(argv[i], dispatcherOption) == 0) {
            choices.dispatcher = 1;
        } else if (i > 0 && isOurs(argv[i])) {
            std::fprintf(stderr,
                         "%s: unknown option '%s'; the options of KUVUtBaseTests::GTestMain are: "
                         "%s, %s\n",
                         argv[0], argv[i], strictOption, dispatcherOption);
            return false;
        } else {
            if (i > 0 && asksForHelp(argv[i]))
                std::printf("KUVUtBaseTests::GTestMain:\n  %s\n      Fail every test that lets "
                            "a Qt warning, critical or fatal message through\n      that no "
                            "KUVMessageCapture takes (also %s=1).\n  %s\n      Run the main "
                            "thread on the library's event dispatcher, which\n      KUVVirtualTime "
                            "needs (also %s=1).\n\n",
                            strictOption, strictVariable, dispatcherOption, dispatcherVariable);
            argv[kept++] = argv[i];
        }
    }
    argv[kept] = nullptr;
    argc = kept;
    return true;
}

// 1 or 0 from the environment variable @p name (0 when not set), or -1 after an error message.
int fromEnvironment(const char *program, const char *name, const char *meaning)
{
    const char *value = std::getenv(name);
    if (!value || std::strcmp(value, "0") == 0)
        return 0;
    if (std::strcmp(value, "1") == 0)
        return 1;
    std::fprintf(stderr, "%s: %s is '%s'; it takes 1 (%s) or 0 (none)\n", program, name, value,
                 meaning);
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
    Choices choices;
    if (!takeOptions(argc, argv, choices))
        return 2;
    const int strict = fromEnvironment(argv[0], strictVariable, "strict mode");
    const int dispatcher = fromEnvironment(argv[0], dispatcherVariable, "the library's dispatcher");
    if (strict < 0 || dispatcher < 0)
        return 2;
    // Before Qt starts: else Qt warns about a locale that is not UTF-8, which ends the program
    // under QT_FATAL_WARNINGS.
    KUVUtBaseTests::Detail::ensureUtf8Locale();
    // A test program may have installed it already, from a static initializer of its own.
    if ((choices.dispatcher == 1 || dispatcher == 1) && !KUVVirtualTime::hasDispatcher()
        && !KUVVirtualTime::installDispatcher())
        return 2;
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (choices.strict == 1 || strict == 1)
        ::testing::AddGlobalTestEnvironment(new KUVUtBaseTests::FailOnQtWarnings);
    return RUN_ALL_TESTS();
}
