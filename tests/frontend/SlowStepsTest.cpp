#include "frontend/SlowSteps.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

// Steps run one at a time on the worker in the order asked, and their continuations come back on
// the owner's thread in that order, whatever each step takes.
TEST(SlowSteps, ContinuationsKeepTheOrderOfTheirSteps)
{
    TSlowSteps steps;
    std::vector<int> ran, continued;
    std::mutex ranMutex;
    const Qt::HANDLE owner = QThread::currentThreadId();
    bool onOwner = true;
    for (int i = 0; i < 20; ++i) {
        steps.Run<int>(
            [i, &ran, &ranMutex] {
                QThread::usleep((20 - i) * 200); // earlier steps take longer
                std::lock_guard lock(ranMutex);
                ran.push_back(i);
                return i * 10;
            },
            [&](int value) {
                onOwner = onOwner && QThread::currentThreadId() == owner;
                continued.push_back(value / 10);
            });
    }
    EXPECT_FALSE(steps.Idle());
    bool done = false;
    steps.WhenDone([&] { done = true; });
    ASSERT_TRUE(WaitUntil([&] { return done; }));
    EXPECT_TRUE(steps.Idle());
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i)
        expected[i] = i;
    EXPECT_EQ(continued, expected);
    std::lock_guard lock(ranMutex);
    EXPECT_EQ(ran, expected);
    EXPECT_TRUE(onOwner);
}

// A step that throws is reported and the queue goes on.
TEST(SlowSteps, AFailingStepDoesNotStopTheQueue)
{
    TSlowSteps steps;
    int after = 0;
    steps.Run([] { throw std::runtime_error("disk gone"); });
    steps.Run([] {}, [&] { ++after; });
    ASSERT_TRUE(WaitUntil([&] { return after == 1; }));
}

// Steps already asked for still run when the owner goes (each bounded by its own limit); their
// continuations do not.
TEST(SlowSteps, StepsAskedForRunBeforeTheWorkerEnds)
{
    std::atomic<int> ran{0};
    int continued = 0;
    {
        TSlowSteps steps;
        for (int i = 0; i < 5; ++i)
            steps.Run([&ran] { QThread::msleep(5); ++ran; }, [&continued] { ++continued; });
    }
    EXPECT_EQ(ran.load(), 5);
    EXPECT_EQ(continued, 0);
}
