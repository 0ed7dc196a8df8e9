#pragma once
// What the fuzz targets share: a private folder for the files a reader wants on disk, and a way
// to stop with a message when a property does not hold (libFuzzer keeps the input as a crash).
#include <QByteArray>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace fuzz {

// A folder of this process's own, made on first use and removed at exit: below
// NORVIK_FUZZ_TMPDIR, else /dev/shm (a file rewritten for every input costs a disk-backed file
// system a wait on each truncation), else TMPDIR or /tmp.
inline const QString& WorkFolder()
{
    static const QString folder = [] {
        const char* base = std::getenv("NORVIK_FUZZ_TMPDIR");
        if (!base || !*base)
            base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/norvik-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        static std::string removeAtExit;
        removeAtExit = pattern;
        std::atexit([] { std::system(("rm -rf '" + removeAtExit + "'").c_str()); });
        return QString::fromLocal8Bit(pattern.c_str());
    }();
    return folder;
}

// Replaces the file's content; aborts when that fails, since every later check would be void.
inline void WriteFile(const QString& path, const char* data, std::size_t size)
{
    const QByteArray name = path.toLocal8Bit();
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(name.constData());
        std::abort();
    }
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) {
            std::perror("write");
            std::abort();
        }
        data += n;
        size -= std::size_t(n);
    }
    ::close(fd);
}

inline void WriteFile(const QString& path, const QByteArray& bytes)
{
    WriteFile(path, bytes.constData(), std::size_t(bytes.size()));
}

[[noreturn]] inline void Fail(const char* what, const QString& detail = QString())
{
    std::fprintf(stderr, "property failed: %s %s\n", what, detail.toUtf8().constData());
    std::abort();
}

#define FUZZ_CHECK(condition, detail) \
    do { \
        if (!(condition)) \
            ::fuzz::Fail(#condition, detail); \
    } while (0)

} // namespace fuzz
