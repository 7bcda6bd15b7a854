// SPDX-License-Identifier: MIT
// The shared instance when the program has no QCoreApplication: this program never creates one.
#include <QTestEventLoop.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>

#include <gtest/gtest.h>

TEST(QTestEventLoopInstanceWithoutApplication, IsCreatedWithoutParentAndKept)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    QTestEventLoop &shared = QTestEventLoop::instance();
    EXPECT_EQ(shared.parent(), nullptr);
    EXPECT_EQ(&shared, &QTestEventLoop::instance());
    EXPECT_FALSE(shared.timeout());
    shared.exitLoop();
    EXPECT_EQ(&shared, &QTestEventLoop::instance());
    // Nothing deletes it without an application object; the test does, so that leak checkers
    // stay quiet, and the next call makes a new one.
    QPointer<QTestEventLoop> guard(&shared);
    delete &shared;
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(QTestEventLoop::instance().parent(), nullptr);
    delete &QTestEventLoop::instance();
}
