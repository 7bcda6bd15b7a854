// SPDX-License-Identifier: MIT
// Fails every test that lets a Qt warning through which it did not capture on purpose.
#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Any warning that a test does not capture on purpose fails that test. Tests that capture
// messages replace this handler for their duration (see MessageCapture).
void failOnUnexpectedWarning(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtDebugMsg || type == QtInfoMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        return;
    }
    ADD_FAILURE() << "Unexpected Qt message: " << text.toStdString();
}

class StrictQtMessages : public ::testing::Environment
{
public:
    void SetUp() override { qInstallMessageHandler(failOnUnexpectedWarning); }
    void TearDown() override { qInstallMessageHandler(nullptr); }
};

// Registered before main() runs: this file is linked into every test program.
const auto *const strictMessages = ::testing::AddGlobalTestEnvironment(new StrictQtMessages);

} // namespace
