/*
 * Runs the shared downloader program under the Norvik policy and returns its result as the exit
 * code.
 */
#include "frontend/ProgramPolicy.h"
#include "frontend/program/ProgramMain.h"

int main(int argc, char** argv)
{
    return RunDownloaderProgram(argc, argv, std::make_shared<NorvikPolicy>());
}
