/*
 * Tests the run's state machine through two pure functions. RunStateTakes says whether a state
 * acts on an event, and is checked cell by cell against a table. RunStateMayFollow says whether
 * one state may follow another. It is checked to send every way out of a run through Ending
 * exactly once, then to Ended, and never on.
 */
#include "frontend/RunState.h"

#include <gtest/gtest.h>

namespace {

using S = TRunState;
using E = TRunEvent;

// One table cell: a state, an event, and whether the state acts on it.
struct TakesCase {
    S state;
    E event;
    bool taken;
};

class RunStateTakesTest : public ::testing::TestWithParam<TakesCase> {};

TEST_P(RunStateTakesTest, ActsOnlyWhereTheTableSays)
{
    const TakesCase& c = GetParam();
    // When a cell fails, the message names the state and the event's number.
    EXPECT_EQ(RunStateTakes(c.state, c.event), c.taken) << RunStateName(c.state).toStdString() << " event " << int(c.event);
}

// In these cells Ending still takes InstallEnded but ignores a second EndRequested, a
// DownloadEnded and a CancelConfirmed, and Ended takes none of the events tried.
INSTANTIATE_TEST_SUITE_P(
    Cells, RunStateTakesTest,
    ::testing::Values(TakesCase{S::Starting, E::NextProduct, true}, TakesCase{S::Starting, E::FolderFree, false},
                      TakesCase{S::WaitingForFolder, E::FolderFree, true}, TakesCase{S::WaitingForFolder, E::DownloadEnded, false},
                      TakesCase{S::WaitingForFolder, E::EndRequested, true}, TakesCase{S::Downloading, E::DownloadEnded, true},
                      TakesCase{S::Verifying, E::DigestChecked, true}, TakesCase{S::WaitingForInstallers, E::InstallEnded, true},
                      TakesCase{S::WaitingForInstallers, E::CancelConfirmed, true}, TakesCase{S::Ending, E::InstallEnded, true},
                      TakesCase{S::Ending, E::DownloadEnded, false}, TakesCase{S::Ending, E::EndRequested, false},
                      TakesCase{S::Ending, E::CancelConfirmed, false}, TakesCase{S::Ended, E::InstallEnded, false},
                      TakesCase{S::Ended, E::EndRequested, false}));

// Every state reaches Ending, once; Ended only follows Ending, and nothing follows Ended.
TEST(RunStateMayFollow, EveryWayOutPassesThroughEnding)
{
    // Each working state may go to Ending but never straight to Ended.
    for (S s : {S::Starting, S::WaitingForFolder, S::FetchingList, S::Downloading, S::Verifying, S::WaitingForInstallers}) {
        EXPECT_TRUE(RunStateMayFollow(s, S::Ending)) << RunStateName(s).toStdString();
        EXPECT_FALSE(RunStateMayFollow(s, S::Ended)) << RunStateName(s).toStdString();
    }
    // Ending cannot follow itself, which keeps the ending to a single pass.
    EXPECT_FALSE(RunStateMayFollow(S::Ending, S::Ending));
    EXPECT_TRUE(RunStateMayFollow(S::Ending, S::Ended));
    for (S s : {S::Starting, S::Downloading, S::Ending, S::Ended})
        EXPECT_FALSE(RunStateMayFollow(S::Ended, s));
    // Downloading and Verifying may alternate, but once the run waits for installers it does not
    // go back to downloading.
    EXPECT_TRUE(RunStateMayFollow(S::Downloading, S::Verifying));
    EXPECT_TRUE(RunStateMayFollow(S::Verifying, S::Downloading));
    EXPECT_FALSE(RunStateMayFollow(S::WaitingForInstallers, S::Downloading));
}

} // namespace
