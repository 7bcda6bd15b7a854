// SPDX-License-Identifier: MIT
#include "TestSupport.h"

#include <KUVUtUtility.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A temporary folder made the working directory while the fixture lives, so that relative
// names resolve inside it.
class PlatformFileName : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Read before the next line changes the working directory, because TearDown() goes back to
        // this path.
        previousCurrent = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("icons")));
    }
    // Runs before the members are destroyed, so the process has already left the folder when
    // QTemporaryDir removes it; Windows does not remove a folder that is some process's working
    // directory.
    void TearDown() override { QDir::setCurrent(previousCurrent); }

    // Leaves an empty file, closed by QFile's destructor. The parent folder must exist already, as
    // icons does after SetUp(). A failed ASSERT_ returns from this helper only, so the calling
    // test runs on.
    void createFile(const QString &relativePath)
    {
        QFile file(dir.filePath(relativePath));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QString path(const QString &relativePath) const { return dir.filePath(relativePath); }

    QTemporaryDir dir;
    QString previousCurrent;
};

// A backslash on Windows and a slash elsewhere, whereas path() joins with a slash on every
// platform. Expected names therefore add the last separator by hand.
const QString sep = QDir::separator();

} // namespace

TEST_F(PlatformFileName, ReturnsTheVariantBuiltWithTheNativeSeparatorWhenItExists)
{
    // Only the variant is created: the result must not depend on open.svg itself existing.
    createFile(QStringLiteral("icons/open_Win.svg"));
    EXPECT_EQ(KUVUtUtility::GetFileNameWithPlatform(path(QStringLiteral("icons/open.svg"))),
              path(QStringLiteral("icons")) + sep + QStringLiteral("open_Win.svg"));
}

TEST_F(PlatformFileName, ReturnsTheInputWhenTheVariantIsMissing)
{
    const QString input = path(QStringLiteral("icons/open.svg"));
    createFile(QStringLiteral("icons/open.svg"));
    EXPECT_EQ(KUVUtUtility::GetFileNameWithPlatform(input), input);
}

TEST_F(PlatformFileName, IgnoresTheInputExtensionAndEverythingAfterTheFirstDot)
{
    // Both inputs reduce to icons/open, to which _Win.svg is added. Cutting at the last dot would
    // turn open.tar.gz into open.tar and miss this file.
    createFile(QStringLiteral("icons/open_Win.svg"));
    const QString expected = QStringLiteral("icons") + sep + QStringLiteral("open_Win.svg");
    EXPECT_EQ(KUVUtUtility::GetFileNameWithPlatform(QStringLiteral("icons/open.png")), expected);
    EXPECT_EQ(KUVUtUtility::GetFileNameWithPlatform(QStringLiteral("icons/open.tar.gz")), expected);
}

TEST_F(PlatformFileName, LooksUpANameWithoutDirectoryInTheWorkingDirectory)
{
    // Must come before the file is created: without a variant the name comes back as given, with
    // no "./" in front.
    EXPECT_EQ(KUVUtUtility::GetFileNameWithPlatform(QStringLiteral("open.svg")),
              QStringLiteral("open.svg"));
    createFile(QStringLiteral("open_Win.svg"));
    EXPECT_EQ(KUVUtUtility::GetFileNameWithPlatform(QStringLiteral("open.svg")),
              QStringLiteral(".") + sep + QStringLiteral("open_Win.svg"));
}

TEST_F(PlatformFileName, AVariantIsNotAVariantOfItself)
{
    createFile(QStringLiteral("open_Win.svg"));
    // The suffix is added even to a name that already has it, so the lookup is for
    // open_Win_Win.svg, which does not exist yet.
    EXPECT_EQ(KUVUtUtility::GetFileNameWithPlatform(QStringLiteral("open_Win.svg")),
              QStringLiteral("open_Win.svg"));
    createFile(QStringLiteral("open_Win_Win.svg"));
    EXPECT_EQ(KUVUtUtility::GetFileNameWithPlatform(QStringLiteral("open_Win.svg")),
              QStringLiteral(".") + sep + QStringLiteral("open_Win_Win.svg"));
}

TEST_F(PlatformFileName, EmptyInputLooksForABareSuffixFile)
{
    // An empty name leaves only the suffix, looked up as _Win.svg in the working directory; while
    // that is missing, the empty input is returned.
    EXPECT_EQ(KUVUtUtility::GetFileNameWithPlatform(QString()), QString());
    createFile(QStringLiteral("_Win.svg"));
    EXPECT_EQ(KUVUtUtility::GetFileNameWithPlatform(QString()),
              QStringLiteral(".") + sep + QStringLiteral("_Win.svg"));
}

TEST(PlatformFileNameInRoot, ReturnsTheInputWhenTheVariantIsMissing)
{
    // Nothing can be created in the root folder here, so only the absent case is checked.
    const QString input = QDir::rootPath() + QStringLiteral("kuv_no_such_icon.svg");
    EXPECT_EQ(KUVUtUtility::GetFileNameWithPlatform(input), input);
}

namespace {

struct LineBreakCase
{
    const char *name;
    QString input;
    QString expected;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name in place of
    // the object's raw bytes.
    friend void PrintTo(const LineBreakCase &c, std::ostream *os) { *os << c.name; }
};

class CarriageReturns : public ::testing::TestWithParam<LineBreakCase>
{
};

} // namespace

TEST_P(CarriageReturns, BecomeLineFeedsOnlyBeforeALineFeed)
{
    EXPECT_EQ(KUVUtUtility::ReplaceWhiteSpaceFromCarriageReturn(GetParam().input),
              GetParam().expected);
}

// CrBeforeCrLf pins down a single pass: the first CR is followed by a CR and stays, the second is
// dropped, and the CR LF pair this forms is not reduced again.
INSTANTIATE_TEST_SUITE_P(
    Table, CarriageReturns,
    ::testing::Values(
        LineBreakCase {"CrLfPairs", QStringLiteral("a\r\nb\r\n"), QStringLiteral("a\nb\n")},
        LineBreakCase {"LoneCr", QStringLiteral("a\rb"), QStringLiteral("a\rb")},
        LineBreakCase {"CrBeforeCrLf", QStringLiteral("\r\r\n"), QStringLiteral("\r\n")},
        LineBreakCase {"LfCr", QStringLiteral("\n\r"), QStringLiteral("\n\r")},
        LineBreakCase {"OnlyPairs", QStringLiteral("\r\n\r\n\r\n"), QStringLiteral("\n\n\n")},
        LineBreakCase {"NoCr", QStringLiteral("plain text\n"), QStringLiteral("plain text\n")},
        LineBreakCase {"Empty", QString(), QString()}),
    byName);

// A view whose last character is a CR, over a buffer whose next character is an LF: the view
// ends at its CR, which it keeps; nothing past the view is read.
TEST(CarriageReturnsInAView, AFinalCrBeforeTheViewsEndIsKept)
{
    // fromRawData() does not copy, so the array must outlive the view.
    static const QChar buffer[] = {QLatin1Char('a'), QLatin1Char('\r'), QLatin1Char('\n'),
                                   QLatin1Char('b'), QLatin1Char('\r'), QLatin1Char('\n')};
    // Five of the six characters: the CR at index 1 is dropped for the LF after it, while the one
    // at index 4 has its LF outside the view.
    const QString view = QString::fromRawData(buffer, 5);
    EXPECT_EQ(KUVUtUtility::ReplaceWhiteSpaceFromCarriageReturn(view), QStringLiteral("a\nb\r"));
}
