// SPDX-License-Identifier: MIT
// What the library's main()s share (GTestMain, Catch2Main, DoctestMain): our options and
// environment variables, taken out before Qt and the framework see the arguments, the UTF-8
// locale and the library's event dispatcher, before the application object. Not installed.
#ifndef KUVUTBASETESTS_MAINOPTIONS_H
#define KUVUTBASETESTS_MAINOPTIONS_H

#include <KUVUtBaseTests/HelperTexts.h>
#include <KUVUtBaseTests/KUVVirtualTime.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace KUVUtBaseTests::Detail {

inline constexpr const char *strictOption = "--kuv-fail-on-qt-warnings";
inline constexpr const char *strictVariable = "KUV_FAIL_ON_QT_WARNINGS";
inline constexpr const char *dispatcherOption = "--kuv-virtual-time";
inline constexpr const char *dispatcherVariable = "KUV_VIRTUAL_TIME";

// What the options and the environment ask for.
struct MainChoices
{
    bool strict = false;
    bool dispatcher = false;
};

// Whether @p argument is meant for us: one or two dashes, then "kuv" in any case and a dash or
// an underscore. Every such argument is ours, so that a misspelt one stops the program instead
// of passing to the framework, which might ignore it.
inline bool isOurOption(const char *argument)
{
    const char *name = argument + (argument[0] == '-') + (argument[0] == '-' && argument[1] == '-');
    if (name == argument)
        return false;
    const auto lower = [](char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
    return lower(name[0]) == 'k' && lower(name[1]) == 'u' && lower(name[2]) == 'v'
        && (name[3] == '-' || name[3] == '_');
}

// 1 or 0 from the environment variable @p name (0 when not set), or -1 after an error message.
inline int choiceFromEnvironment(const char *program, const char *name, const char *meaning)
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

// Takes our options out of the arguments into @p choices, with the environment's, prints our
// part of the help where one of @p helpOptions asks for it, switches to a UTF-8 locale and
// installs the library's dispatcher if asked: all before the application object. Returns false
// after an error message (an option of ours it does not know, a bad variable): exit with 2.
inline bool prepareMain(const char *mainName, std::initializer_list<const char *> helpOptions,
                        int &argc, char **argv, MainChoices &choices)
{
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], strictOption) == 0) {
            choices.strict = true;
        } else if (i > 0 && std::strcmp(argv[i], dispatcherOption) == 0) {
            choices.dispatcher = true;
        } else if (i > 0 && isOurOption(argv[i])) {
            std::fprintf(stderr, "%s: unknown option '%s'; the options of %s are: %s, %s\n",
                         argv[0], argv[i], mainName, strictOption, dispatcherOption);
            return false;
        } else {
            for (const char *help : helpOptions) {
                if (i > 0 && std::strcmp(argv[i], help) == 0)
                    std::printf("%s:\n  %s\n      Fail every test that lets a Qt warning, "
                                "critical or fatal message through\n      that no "
                                "KUVMessageCapture takes (also %s=1).\n  %s\n      Run the main "
                                "thread on the library's event dispatcher, which\n      "
                                "KUVVirtualTime needs (also %s=1).\n\n",
                                mainName, strictOption, strictVariable, dispatcherOption,
                                dispatcherVariable);
            }
            argv[kept++] = argv[i];
        }
    }
    argv[kept] = nullptr;
    argc = kept;
    const int strict = choiceFromEnvironment(argv[0], strictVariable, "strict mode");
    const int dispatcher
        = choiceFromEnvironment(argv[0], dispatcherVariable, "the library's dispatcher");
    if (strict < 0 || dispatcher < 0)
        return false;
    choices.strict = choices.strict || strict == 1;
    choices.dispatcher = choices.dispatcher || dispatcher == 1;
    // Before Qt starts: else Qt warns about a locale that is not UTF-8, which ends the program
    // under QT_FATAL_WARNINGS.
    ensureUtf8Locale();
    // A test program may have installed it already, from a static initializer of its own.
    return !choices.dispatcher || KUVVirtualTime::hasDispatcher()
        || KUVVirtualTime::installDispatcher();
}

// Strict-mode failures from other threads, for a framework whose assertions belong to the
// thread that runs the tests: each is queued, and a queued call makes that thread report it
// (Report::failAt()) as soon as it runs its events, which a test that waits for another thread
// does. What is left when the tests have run is printed, and fails the run.
template <typename Report> class TestThreadQueue
{
public:
    static void push(const char *file, int line, const std::string &text)
    {
        {
            const std::scoped_lock lock(mutex());
            pending().push_back(Failure {file ? file : "", line, text});
        }
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, &TestThreadQueue::report, Qt::QueuedConnection);
    }
    // In the thread that runs the tests.
    static void report()
    {
        for (const Failure &failure : take())
            Report::failAt(failure.file.empty() ? nullptr : failure.file.c_str(), failure.line,
                           failure.text);
    }
    // After the tests: how many were left, each printed to standard error.
    static std::size_t printLeft()
    {
        const std::vector<Failure> left = take();
        for (const Failure &failure : left)
            std::fprintf(stderr, "strict mode, after the tests: %s\n", failure.text.c_str());
        return left.size();
    }

private:
    struct Failure
    {
        std::string file;
        int line;
        std::string text;
    };
    static std::mutex &mutex()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<Failure> &pending()
    {
        static std::vector<Failure> failures;
        return failures;
    }
    static std::vector<Failure> take()
    {
        const std::scoped_lock lock(mutex());
        return std::exchange(pending(), {});
    }
};

// The main() of a framework whose assertions belong to the thread that runs the tests (Catch2,
// doctest): the options, the application object, the strict mode around @p runTests(argc,
// argv), and the strict-mode failures that no test took, which fail the run.
template <typename Report, typename RunTests>
int runThreadBoundMain(const char *mainName, std::initializer_list<const char *> helpOptions,
                       int argc, char **argv, RunTests &&runTests)
{
    MainChoices choices;
    if (!prepareMain(mainName, helpOptions, argc, argv, choices))
        return 2;
    QCoreApplication app(argc, argv);
    if (choices.strict)
        StrictMode<Report>::install();
    int result = runTests(argc, argv);
    if (choices.strict)
        StrictMode<Report>::uninstall();
    if (TestThreadQueue<Report>::printLeft() > 0 && result == 0)
        result = 1;
    return result;
}

} // namespace KUVUtBaseTests::Detail

#endif // KUVUTBASETESTS_MAINOPTIONS_H
