// SPDX-License-Identifier: MIT
// main() for Catch2 programs (v3, or v2 with its single header) that test Qt code: the
// QCoreApplication that timers, event loops and queued calls need, then the session. Link
// KUVUtBaseTests::Catch2Main instead of Catch2::Catch2WithMain. The options and variables of
// GTestMain (see MainOptions.h); Catch2's own pass through. Catch2's assertions belong to the
// thread that runs the tests, so a strict-mode failure from another thread is handed to it.
#include "MainOptions.h"

#if __has_include(<catch2/catch_session.hpp>)
#include <catch2/catch_session.hpp>
#else
// Catch2 v2's implementation, without its main(), is compiled here.
#define CATCH_CONFIG_RUNNER
#include <catch2/catch.hpp>
#endif

#include <KUVUtBaseTests/Catch2Helpers.h>

#include <QtCore/QCoreApplication>

namespace {

using Queue = KUVUtBaseTests::Detail::TestThreadQueue<KUVUtBaseTests::Detail::Catch2Report>;
using Strict = KUVUtBaseTests::Detail::StrictMode<KUVUtBaseTests::Detail::Catch2Report>;

} // namespace

void KUVUtBaseTests::Detail::Catch2Report::handOverToTestThread(const char *file, int line,
                                                                const std::string &text)
{
    Queue::push(file, line, text);
}

// As for GTestMain: asked for by every program linked with this main, so that it is linked in.
extern "C" {
extern const int kuvutbasetests_catch2main;
const int kuvutbasetests_catch2main = 1;
}

int main(int argc, char **argv)
{
    KUVUtBaseTests::Detail::MainChoices choices;
    if (!KUVUtBaseTests::Detail::prepareMain("KUVUtBaseTests::Catch2Main", {"--help", "-h", "-?"},
                                             argc, argv, choices))
        return 2;
    QCoreApplication app(argc, argv);
    if (choices.strict)
        Strict::install();
    int result = Catch::Session().run(argc, argv);
    if (choices.strict)
        Strict::uninstall();
    if (Queue::printLeft() > 0 && result == 0)
        result = 1;
    return result;
}
