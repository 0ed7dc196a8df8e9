/*
 * Checks that GuardedStep runs its callable and swallows whatever it throws, standard exceptions
 * and other values alike, logging "<name> failed: <reason>", and that GuardedValue returns the
 * callable's result or, when it throws, the given fallback. A step that succeeds writes nothing to
 * the log.
 */
#include "frontend/GuardedStep.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <stdexcept>

// What a guarded step throws stays out of the event loop, and the log says what failed and why.
TEST(GuardedStep, LogsWhatItCatchesAndFallsBack)
{
    // Gives the test the log file that is read back below.
    TestFolders folders;
    bool ran = false;
    GuardedStep(QStringLiteral("Quiet step"), [&] { ran = true; });
    EXPECT_TRUE(ran);
    GuardedStep(QStringLiteral("Reading the list"), [] { throw std::runtime_error("no such section"); });
    GuardedStep(QStringLiteral("Odd step"), [] { throw 42; });
    EXPECT_EQ(GuardedValue(QStringLiteral("Counting"), 7, []() -> int { throw std::runtime_error("overflow"); }), 7);
    EXPECT_EQ(GuardedValue(QStringLiteral("Counting"), 7, [] { return 3; }), 3);

    const QString log = QString::fromUtf8(TestFolders::ReadAll(folders.LogPath()));
    EXPECT_TRUE(log.contains("Reading the list failed: no such section")) << log.toStdString();
    EXPECT_TRUE(log.contains("Odd step failed: an exception of unknown type")) << log.toStdString();
    EXPECT_TRUE(log.contains("Counting failed: overflow")) << log.toStdString();
    EXPECT_FALSE(log.contains("Quiet step"));
}
