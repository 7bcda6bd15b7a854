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

void KUVUtBaseTests::Detail::Catch2Report::handOverToTestThread(const char *file, int line,
                                                                const std::string &text)
{
    TestThreadQueue<Catch2Report>::push(file, line, text);
}

// As for GTestMain: asked for by every program linked with this main, so that it is linked in.
extern "C" {
extern const int kuvutbasetests_catch2main;
const int kuvutbasetests_catch2main = 1;
}

int main(int argc, char **argv)
{
    return KUVUtBaseTests::Detail::runThreadBoundMain<KUVUtBaseTests::Detail::Catch2Report>(
        "KUVUtBaseTests::Catch2Main", {"--help", "-h", "-?"}, argc, argv,
        [](int count, char **arguments) { return Catch::Session().run(count, arguments); });
}
