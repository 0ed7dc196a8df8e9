// Compiled into every test program (an interface source of norvik_testsupport): before main, the
// programs' shared and per-user folders point into a temporary folder of this process, removed
// at its end, unless the caller named them. A test that forgets TestFolders (or runs as root,
// where the shared folder would be the machine's /var/lib) writes nothing outside it.
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <unistd.h>

namespace {

class SharedFoldersSandbox {
public:
    SharedFoldersSandbox()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/norvik-test-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return;
        m_root = pattern;
        // TestFolders sets its own for as long as it lives, and gives these back afterwards.
        ::setenv("NORVIK_COMMON_APPDATA", (m_root + "/common").c_str(), 0);
        ::setenv("NORVIK_APPDATA", (m_root + "/appdata").c_str(), 0);
        ::setenv("NORVIK_COMMON_ROOT", (m_root + "/shared").c_str(), 0);
    }
    ~SharedFoldersSandbox()
    {
        // Only the process that made it removes it: a forked child ends with _exit or exec.
        if (!m_root.empty() && ::getpid() == m_owner)
            ::nftw(m_root.c_str(), Remove, 16, FTW_DEPTH | FTW_PHYS);
    }
    SharedFoldersSandbox(const SharedFoldersSandbox&) = delete;
    SharedFoldersSandbox& operator=(const SharedFoldersSandbox&) = delete;

private:
    static int Remove(const char* path, const struct stat*, int, struct FTW*)
    {
        std::remove(path);
        return 0;
    }

    std::string m_root;
    pid_t m_owner = ::getpid();
};

// The log's writer may still be appending while statics go; the folder goes after it.
SharedFoldersSandbox g_sandbox __attribute__((init_priority(101)));

} // namespace
