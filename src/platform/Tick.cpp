/*
 * Reads the monotonic clock and folds its seconds and nanoseconds into milliseconds that wrap at
 * 32 bits.
 */
#include "Tick.h"

#include <ctime>

std::uint32_t GetTickCount()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The sum is formed in 64 bits and only then truncated, so the wrap happens at 2^32 ms rather
    // than through an intermediate overflow.
    const std::uint64_t ms = std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}
