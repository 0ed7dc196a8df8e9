// A process that logs LINES lines and ends the way MODE says, for the log's tests:
//   return      returns from main
//   exit        calls exit()
//   flush_exit  calls FlushLog(), then _exit(), as a program that ends at once does
//   throw       lets an exception escape with the programs' failure handler installed
//   segv        raises SIGSEGV with that handler installed
#include "common/Log.h"
#include "platform/FailureHandler.h"

#include <stdexcept>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const int lines = std::atoi(argv[2]);
    const bool fails = std::strcmp(argv[1], "throw") == 0 || std::strcmp(argv[1], "segv") == 0;
    if (fails)
        InstallFailureHandler(
            LogFolder() + QStringLiteral("Downloader.log"), [] { FlushLog(2000); }, [] { WaitForLogInSignal(3000); });
    for (int i = 0; i < lines; ++i)
        WriteLog(QStringLiteral("exit helper line %1").arg(i));
    if (std::strcmp(argv[1], "exit") == 0)
        std::exit(0);
    if (std::strcmp(argv[1], "throw") == 0)
        throw std::runtime_error("helper failure");
    if (std::strcmp(argv[1], "segv") == 0)
        std::raise(SIGSEGV);
    if (std::strcmp(argv[1], "flush_exit") == 0) {
        FlushLog();
        _exit(0);
    }
    return 0;
}
