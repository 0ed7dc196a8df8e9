#pragma once
// The start of either program: the platform chosen before the application object exists (no
// display needed without a window), the failure handler, the services, the window or its
// hidden stand-in, the form's window on the host bus, then the message loop.
#include "frontend/ProgramPolicy.h"

#include <memory>

// Answers the process's exit code.
int RunDownloaderProgram(int argc, char** argv, std::shared_ptr<const IProgramPolicy> policy);
