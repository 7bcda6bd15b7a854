// SPDX-License-Identifier: MIT
#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

namespace {

// Any warning a test did not capture on purpose is a failure of that test.
void failOnUnexpectedWarning(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtDebugMsg || type == QtInfoMsg) {
        fprintf(stderr, "%s\n", qPrintable(text));
        return;
    }
    ADD_FAILURE() << "Unexpected Qt message: " << text.toStdString();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    qInstallMessageHandler(failOnUnexpectedWarning);
    return RUN_ALL_TESTS();
}
