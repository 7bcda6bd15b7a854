// SPDX-License-Identifier: MIT
// A user's GoogleTest program: no main() of its own, readable Qt values in failure messages.
#include <KUVUtBaseTests/GTestHelpers.h>
#include <KUVUtBaseTests/KUVSignalRecorder.h>
#include <KUVUtBaseTests/KUVSignalSpy.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

TEST(Consumer, SpiesOnASignalUnderTheProvidedMain)
{
    // No main() is defined here, so this checks that the linked one made the application object,
    // which the timer below needs.
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    QObject sender;
    KUVSignalSpy spy(&sender, &QObject::objectNameChanged);
    // Fires only once an event loop runs, inside the wait below, so the spy is already connected
    // when the name changes.
    QTimer::singleShot(0, &sender, [&sender] { sender.setObjectName(QStringLiteral("done")); });
    ASSERT_TRUE(KUVUtBaseTests::EmitsWithin(spy, 10000)) << spy;
    EXPECT_EQ(spy.GetData().at(0), QList<QVariant> {QStringLiteral("done")});
    EXPECT_EQ(::testing::PrintToString(spy.GetData().at(0)), "(QVariant(QString, \"done\"))");
}

TEST(Consumer, RecordsASequenceAndWaitsForAProperty)
{
    QObject sender;
    KUVSignalRecorder recorder;
    ASSERT_TRUE(recorder.add(&sender, &QObject::objectNameChanged));
    QTimer::singleShot(0, &sender, [&sender] {
        // Two different names give two emissions; setting an unchanged name would emit nothing.
        sender.setObjectName(QStringLiteral("first"));
        sender.setObjectName(QStringLiteral("done"));
    });
    // The predicate turns down "first", so the single step has to be met by the second emission,
    // "done".
    EXPECT_TRUE(KUVUtBaseTests::SequenceWithin(
        recorder,
        {{&sender, &QObject::objectNameChanged,
          [](const QString &name) { return name == QLatin1String("done"); }}},
        10000));
    // The name is already "done" here and no further change follows, so the current value has to
    // count.
    EXPECT_TRUE(KUVUtBaseTests::PropertyBecomesWithin(&sender, "objectName", QStringLiteral("done"),
                                                      10000));
}
