#pragma once
#include <cstdint>

// Milliseconds from a monotonic clock, cut to 32 bits. Compute differences as unsigned
// (now - then) so the wrap after 49.7 days is harmless.
std::uint32_t GetTickCount();
