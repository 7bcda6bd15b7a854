// SPDX-License-Identifier: MIT
// main() for doctest programs that test Qt code: the QCoreApplication that timers, event loops
// and queued calls need, then the tests. Link KUVUtBaseTests::DoctestMain instead of defining
// DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN. The options and variables of GTestMain (see
// MainOptions.h); doctest's own pass through. A strict-mode failure from another thread is
// handed to the thread that runs the tests, as under Catch2.
#include "MainOptions.h"

// doctest's implementation, without its main(), is compiled here.
#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest/doctest.h>

#include <KUVUtBaseTests/DoctestHelpers.h>

#include <QtCore/QCoreApplication>

void KUVUtBaseTests::Detail::DoctestReport::handOverToTestThread(const char *file, int line,
                                                                 const std::string &text)
{
    TestThreadQueue<DoctestReport>::push(file, line, text);
}

// As for GTestMain: asked for by every program linked with this main, so that it is linked in.
extern "C" {
extern const int kuvutbasetests_doctestmain;
const int kuvutbasetests_doctestmain = 1;
}

int main(int argc, char **argv)
{
    return KUVUtBaseTests::Detail::runThreadBoundMain<KUVUtBaseTests::Detail::DoctestReport>(
        "KUVUtBaseTests::DoctestMain", {"--help", "-h", "-?", "-help"}, argc, argv,
        [](int count, char **arguments) { return doctest::Context(count, arguments).run(); });
}
