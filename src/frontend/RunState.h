#pragma once
// Where a run stands, and the one table of which state may follow which. The sequence
// (TfrmDownloader) moves through these states; every way a run ends passes through Ending.
//
//   Starting ─→ WaitingForFolder ─→ FetchingList ─→ Downloading ⇄ Verifying
//       │              │                  │              │            │
//       └──────────────┴──────────────────┴──────────────┴────────────┴─→ WaitingForInstallers
//   any state before Ending ─→ Ending ─→ Ended
//
// Downloading covers a product being prepared, armed (the half-second pause) and fetched;
// Verifying its digest and trust checks. WaitingForInstallers: nothing is left to fetch and the
// run waits for the installers it started.
#include <QString>

enum class TRunState {
    Starting,
    WaitingForFolder, // another run holds the download folder
    FetchingList,
    Downloading,
    Verifying,
    WaitingForInstallers,
    Ending, // waits for what was asked, tells the host, saves the transfer's state
    Ended,  // "Run ended" is written and the application told to end
};

// Every way a run ends.
enum class TRunEnd {
    Finished,       // no product left and every started installer ended
    GivenUp,        // a download failed after every attempt and fall-back (code 2)
    Cancelled,      // the user confirmed Cancel
    Signal,         // SIGTERM, SIGINT or SIGHUP
    DisplayLost,    // the display the window was on went away
    FolderBusy,     // another run kept the download folder past the wait's bound
    SystemDriveLow, // the system drive lacks room (NorvikDownloader's start-up check)
};

// What reaches a run from outside its own steps.
enum class TRunEvent {
    FolderFree,      // the other run let go of the download folder
    NextProduct,     // the sequence moves on (after an outcome, or the half-second pause)
    DownloadEnded,   // a session's OnFinish
    DigestChecked,   // a digest or trust check came back from the worker
    InstallEnded,    // an installer wait ended
    CancelConfirmed, // the user answered Yes
    EndRequested,    // a signal, a lost display, the folder's bound
};

// Whether an event that arrives in `state` is acted on; everything else is dropped. This is
// the table to read for "what happens if X arrives while the run is in Y":
//
//   state               | FolderFree | NextProduct, DownloadEnded, | InstallEnded        | CancelConfirmed,
//                       |            | DigestChecked               |                     | EndRequested
//   Starting            | -          | acted on                    | acted on            | acted on (ends)
//   WaitingForFolder    | acted on   | NextProduct only (the first | -                   | acted on (ends)
//                       |            | product, once the folder is |                     |
//                       |            | free)                       |                     |
//   FetchingList ...    | -          | acted on                    | acted on            | acted on (ends)
//   WaitingForInstallers| -          | acted on                    | acted on            | acted on (ends)
//   Ending              | -          | -                           | counted until the   | - (a signal closes
//                       |            |                             | host heard the end  |   a waiting box)
//   Ended               | -          | -                           | -                   | -
inline bool RunStateTakes(TRunState state, TRunEvent event)
{
    switch (state) {
    case TRunState::Ending:
        return event == TRunEvent::InstallEnded;
    case TRunState::Ended:
        return false;
    case TRunState::WaitingForFolder:
        return event == TRunEvent::FolderFree || event == TRunEvent::NextProduct || event == TRunEvent::CancelConfirmed
            || event == TRunEvent::EndRequested;
    default:
        return event != TRunEvent::FolderFree;
    }
}

// Whether a run in `from` may go to `to`.
inline bool RunStateMayFollow(TRunState from, TRunState to)
{
    using S = TRunState;
    if (to == S::Ending)
        return from != S::Ending && from != S::Ended;
    if (to == S::Ended)
        return from == S::Ending;
    switch (from) {
    case S::Starting:
        return to == S::WaitingForFolder || to == S::FetchingList || to == S::Downloading || to == S::WaitingForInstallers;
    case S::WaitingForFolder:
        return to == S::FetchingList || to == S::Downloading || to == S::WaitingForInstallers;
    case S::FetchingList:
        return to == S::Downloading || to == S::WaitingForInstallers;
    case S::Downloading:
        return to == S::Downloading || to == S::Verifying || to == S::WaitingForInstallers;
    case S::Verifying:
        return to == S::Downloading || to == S::WaitingForInstallers;
    case S::WaitingForInstallers:
    case S::Ending:
    case S::Ended:
        return false;
    }
    return false;
}

inline QString RunStateName(TRunState s)
{
    switch (s) {
    case TRunState::Starting: return QStringLiteral("Starting");
    case TRunState::WaitingForFolder: return QStringLiteral("WaitingForFolder");
    case TRunState::FetchingList: return QStringLiteral("FetchingList");
    case TRunState::Downloading: return QStringLiteral("Downloading");
    case TRunState::Verifying: return QStringLiteral("Verifying");
    case TRunState::WaitingForInstallers: return QStringLiteral("WaitingForInstallers");
    case TRunState::Ending: return QStringLiteral("Ending");
    case TRunState::Ended: return QStringLiteral("Ended");
    }
    return {};
}

// The words "Run ended" gives for each ending.
inline QString RunEndName(TRunEnd e)
{
    switch (e) {
    case TRunEnd::Finished: return QStringLiteral("all done");
    case TRunEnd::GivenUp: return QStringLiteral("a download was given up");
    case TRunEnd::Cancelled: return QStringLiteral("cancelled by the user");
    case TRunEnd::Signal: return QStringLiteral("ended by a signal");
    case TRunEnd::DisplayLost: return QStringLiteral("the display went away");
    case TRunEnd::FolderBusy: return QStringLiteral("the download folder stayed busy");
    case TRunEnd::SystemDriveLow: return QStringLiteral("the system drive is full");
    }
    return {};
}
