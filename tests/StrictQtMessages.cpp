// SPDX-License-Identifier: MIT
// Every test program fails a test that lets a Qt warning through which it did not capture on
// purpose (with a KUVMessageCapture). Registered before main() runs: this file is linked into
// every test program, including those that run under GoogleTest's own main().
#include <KUVUtBaseTests/GTestHelpers.h>

#include <gtest/gtest.h>

namespace {

const auto *const strictMessages
    = ::testing::AddGlobalTestEnvironment(new KUVUtBaseTests::FailOnQtWarnings);

} // namespace
